// A simulated card of one type, opened through the driver the way a
// program opens it, for the data path. The DMA, flow, port and time-code
// rigs build on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/platform.h"
#include "qub.h"
#include "support/opened_card.h"

namespace simtest {

// The driver version the data-path rigs run with: a driver without the
// ring-index registers (those come with versions above 337). The simulated
// driver reports it at the open.
inline constexpr int32_t kDriverWithoutRingIndex = 300;

// The simulated platform with a driver of version drvver.
inline qor::sim::Options driver_of_version(int32_t drvver) { return {.driver_version = drvver}; }

// The card a data-path test runs on: series 1-4 and type 5 on a 32-bit PCI
// bus of the given clock (33 or 66 MHz), types 6-9 on a PCIe link of the
// first generation with four lanes (250 MHz, four bytes).
inline qor::sim::CardDesc data_path_card(int type, int busclock) {
  if (type >= 6 && type <= 9) return qor::sim::CardDesc::pcie_card(type, 0, 1, 4);
  return qor::sim::CardDesc::pci(type, 0, busclock == 66, false);
}

struct SimCard : qor::test::OpenedCard {
  // busclock: the bus clock in MHz of the PCI cards; items: the
  // configuration items of the open.
  explicit SimCard(int type, int busclock = 66, std::string items = "IOM=TEST")
      : SimCard(data_path_card(type, busclock), std::move(items)) {}
  // A card of that kind described further (its modules, its IOC signature ...).
  // drvver: the version the simulated driver reports.
  SimCard(const qor::sim::CardDesc& desc, std::string items, int32_t drvver = kDriverWithoutRingIndex)
      : OpenedCard(desc, {.items = std::move(items)}, driver_of_version(drvver)) {
    EXPECT_TRUE(handle);
  }

  // Replaces the configuration string the handle reads.
  void use_config(std::string_view c) { EXPECT_TRUE(handle.set_config(c)); }
  // Card commands of function fn since the trace was last cleared.
  std::vector<qor::sim::Event> commands(uint32_t fn) const { return qor::test::commands(sim, int(fn)); }
};

} // namespace simtest
