// A type-9 card opened with the elvon module in site 1 (IOM1=AXD6), the
// simulated module fitted behind its part bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "platform/sim/iom/elvon/elvon.h"
#include "support/capture.h"

namespace elvontest {

struct ElvonCard {
  // both: the module named in site 2 as well (the simulated module answers
  // for either site).
  explicit ElvonCard(const std::string& more = "", const qor::sim::ElvonFaults& f = {}, bool both = false)
      : c(qor::sim::CardDesc::of_type(9),
          qor::test::Opening{.items = iomtest::module_items(-35, 6, both ? -35 : 0, both ? 6 : 0, more)}),
        port(qor::sim::fit_ioc_port(*c.card, {})),
        mod(qor::sim::fit_elvon(*port, f)) {}
  QUBSTRUCT* p() { return &c.h; }
  // The AD9082 register as the module holds it (0 when never written).
  int conv(int reg) const {
    const auto it = mod->conv.find(reg);
    return it == mod->conv.end() ? 0 : it->second;
  }

  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::IocPort> port;
  std::shared_ptr<qor::sim::ElvonModule> mod;
};

// The module port of a site set up as a program does, at 250 MHz; its
// output in *text.
inline int open_port(ElvonCard& m, int site, std::string* text = nullptr) {
  qor::test::Capture out;
  const int r = qub_ioport(m.p(), qor::datapath::PT_MODULE, site, -1, -1, 16, 250000000, 0.0, 0, 0, 0);
  if (text) *text = out.text();
  return r;
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// CPLD writes to an address since index from.
inline int cpld_writes_at(const ElvonCard& m, uint32_t address, size_t from = 0) {
  int n = 0;
  for (size_t i = from; i < m.mod->cpld_writes.size(); ++i) n += m.mod->cpld_writes[i].first == address;
  return n;
}

} // namespace elvontest
