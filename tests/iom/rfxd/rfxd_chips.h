// The RF tuner module's simulated chips fitted to site 1 of a card, what
// they hold, and the module's MODULE port set up.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "datapath/dmaaddr.h"
#include "platform/sim/card.h"
#include "platform/sim/iom/rfxd/clocks.h"
#include "platform/sim/iom/rfxd/input.h"
#include "platform/sim/iom/rfxd/radio.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/synth.h"
#include "qub.h"
#include "support/capture.h"

namespace rfxdtest {

struct RfxdChips {
  explicit RfxdChips(qor::sim::Card& card)
      : m(qor::sim::fit_rfxd(card, 1)),
        s(qor::sim::fit_rfxd_synth(*m)),
        k(qor::sim::fit_rfxd_clocks(*m)),
        dac(qor::sim::fit_tracker(*m, {})),
        in(qor::sim::fit_rfxd_input(*m)) {}
  int reg(int n) const { return m->regs[size_t(n)]; }
  // Settings RAM bytes from offset, big-endian.
  uint64_t ram(int offset, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | uint64_t(reg(qor::sim::Rfxd::kRamBase + offset + i));
    return v;
  }
  // The stored frequency (settings RAM 32-39).
  double freq() const { return std::bit_cast<double>(ram(32, 8)); }
  // The radio chip's last load.
  qor::sim::RficLoad last() const {
    const auto l = qor::sim::rfic_loads(*m);
    return l.empty() ? qor::sim::RficLoad{0, 0} : l.back();
  }

  std::shared_ptr<qor::sim::Rfxd> m;
  std::shared_ptr<qor::sim::RfxdSynth> s;
  std::shared_ptr<qor::sim::RfxdClocks> k;
  std::shared_ptr<qor::sim::DacOutputs> dac;
  std::shared_ptr<qor::sim::RfxdInput> in;
};

// The MODULE port on site 1 of the card (input, 16 bits, the rate, the
// gain), what it printed kept in out.
inline int module_port(QUBSTRUCT* p, int rate, int gain, std::string& out) {
  qor::test::Capture o;
  const int r = qub_ioport(p, qor::datapath::PT_MODULE, 1, -1, -1, 16, rate, 0.0, 0, gain, 0);
  out = o.text();
  return r;
}

} // namespace rfxdtest
