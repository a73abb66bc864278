// Shared set-up of the module framework tests: a simulated card opened with
// module items, with its modules' behaviour fitted, and helpers that read
// the trace of card commands.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iom/iom.h"
#include "platform/sim/boot/bootsim.h"
#include "platform/sim/iom/modsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace iomtest {

using qor::sim::CardDesc;

// A card of the given type, opened with items, with a soft-processor module
// fitted in the sites asked for.
struct ModCard {
  explicit ModCard(CardDesc desc, std::string items = "IOM=NONE", bool soft1 = true, bool soft2 = false)
      : c(desc, qor::test::Opening{.items = std::move(items)}),
        iom(qor::sim::fit_modules(*c.card, soft1, soft2)) {}
  QUBSTRUCT* p() { return &c.h; }
  qor::sim::SoftModule& mod(int site = 1) { return *iom->soft[size_t(site - 1)]; }
  // Card commands of function fn since the trace was last cleared.
  std::vector<qor::sim::Event> cmds(int fn = -1) { return qor::test::commands(c.sim, fn); }
  void clear() { c.sim.clear_trace(); }

  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::IomSim> iom;
};

// Gives the card's SoC the load signature sig (four characters, site 1's
// letter first) and opens the handle again with the items, as a program
// opens a card whose SoC runs: the open reads the signature. The returned
// boot behaviour must outlive the card's use.
inline std::shared_ptr<qor::sim::BootSim> reopen_with_soc(qor::test::OpenedCard& c, const char* sig,
                                                          const std::string& items) {
  qor::sim::BootDesc b;
  std::memcpy(b.soc_sig, sig, sizeof b.soc_sig);
  auto boot = qor::sim::fit_boot(*c.card, b);
  qub_close(&c.h);
  const std::string config = qor::test::open_config(c.sim, {.items = items});
  EXPECT_EQ(qub_open(&c.h, config.c_str(), nullptr, 0), 1) << config;
  return boot;
}

// A series-5 card whose site 1 holds a module with its own processor.
inline CardDesc series5() { return CardDesc::of_type(6, 2); }

} // namespace iomtest
