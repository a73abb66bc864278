// A card opened with the RF transceiver module (D2RF, or RF2D for an input)
// in site 1 and its chips simulated, for the D2RF driver tests: port set-up,
// sessions on the module, and what the simulated AD9361 took and holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "iom/d2rf/d2rf.h"
#include "platform/sim/iom/d2rf/d2rf.h"
#include "platform/sim/iom/modsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace d2rftest {

inline constexpr int kPtModule = 3;

struct D2rfCard {
  explicit D2rfCard(const std::string& items = "", bool input = false)
      : c(desc(), qor::test::Opening{.items = std::string(input ? "IOM1=RF2D" : "IOM1=D2RF") + ",IOM2=NONE" +
                                              (items.empty() ? "" : "," + items)}),
        m(c.card->modules_ptr()->d2rf[0]) {}
  static qor::sim::CardDesc desc() {
    auto d = qor::sim::CardDesc::of_type(6, 2);
    d.modules[0].model = qor::sim::ModuleModel::D2rf;
    return d;
  }
  QUBSTRUCT* p() { return &c.h; }
  // The module port set up through qub_ioport (the module's bring-up).
  int port(int dir, int rate) {
    int r = 0;
    out = qor::test::captured([&] { r = qub_ioport(p(), kPtModule, 1, -1, dir, 16, rate, 0.0, 1, 0, 0); });
    return r;
  }
  // Runs object-level calls in a session on the module; what the chip took
  // from then on is writes_since().
  template <class F> int session(F&& f) {
    mark = m->ad9361.writes.size();
    log_mark = m->mod->log.size();
    int r = 0;
    out = qor::test::captured([&] { r = qor::iom::d2rf_session(p(), 1, "TEST", f); });
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  uint8_t reg(uint32_t r) const { return m->ad9361.reg(r); }
  void set(uint32_t r, uint8_t v) { m->ad9361.set_reg(r, v); }
  // Index of the first write of a register from `from` on (writes.size() if none).
  size_t first(uint32_t r, size_t from = 0) const {
    const auto& w = m->ad9361.writes;
    for (size_t i = from; i < w.size(); ++i)
      if (w[i].first == r) return i;
    return w.size();
  }
  // The register writes {register, value} since the last session began.
  std::vector<std::pair<uint32_t, uint8_t>> writes_since() const {
    const auto& w = m->ad9361.writes;
    return {w.begin() + std::ptrdiff_t(mark), w.end()};
  }
  // The values one register took since the last session began.
  std::vector<uint32_t> writes_of(uint32_t r) const {
    std::vector<uint32_t> v;
    for (const auto& [a, d] : writes_since())
      if (a == r) v.push_back(d);
    return v;
  }
  // The reads of one register since the last session began.
  int reads_of(uint32_t r) const {
    const uint32_t chip = qor::sim::D2rf::address(qor::sim::D2rf::kAd9361);
    int n = 0;
    for (size_t i = log_mark; i < m->mod->log.size(); ++i) {
      const auto& k = m->mod->log[i];
      n += !k.refused && k.address == chip && k.op == 3 && uint32_t(k.arg) == r;
    }
    return n;
  }

  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::D2rf> m;
  std::string out;
  size_t mark = 0, log_mark = 0;
};

} // namespace d2rftest
