// A type-9 card opened with the elvon module in site 1 (IOM1=AXD6), the
// simulated module fitted behind its part bridge.
#pragma once

#include <memory>
#include <string>

#include "iom/iom_fixture.h"
#include "platform/sim/iom/elvon/elvon.h"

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

} // namespace elvontest
