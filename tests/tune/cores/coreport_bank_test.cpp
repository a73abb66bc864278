// Multi-core ports on the banks of a simulated processor module's
// multi-core windows: each bank is a core of its own, at 64 KB steps from
// its window's base, and a port's registers reach its bank only.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/pm/coresim.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using pmtest::at;
using pmtest::Writes;
using qor::test::captured;

namespace {

// A series-5 card with two multi-core processor modules (type 4); PM 2's
// windows 3 and 4 hold a core each and, in front of them, banks 0 and 1.
class CoreBank : public pmtest::PmCard {
protected:
  void SetUp() override {
    open_with_pms({{0x1292093, 4, 4}, {0x1292093, 4, 4}});
    if (HasFatalFailure()) return;
    const uint32_t chain = qor::sim::pm_chain_code(4, 1);
    for (int s : {3, 4}) {
      window[s] = qor::sim::fit_core(*bus, chain, s, {});
      for (int b : {0, 1}) bank[s][b] = qor::sim::fit_bank(*bus, chain, s, b, {});
    }
  }
  std::shared_ptr<qor::sim::SimCore> window[5], bank[5][2];
};

TEST_F(CoreBank, EachPortReachesItsOwnBank) {
  // Ports of PM 2: 33 (core index 0: odd, window 3, bank 0), 35 (index 2:
  // window 3, bank 1), 34 (index 1: even, window 4, bank 0); input ports of
  // 16 bits, decimation 8, gain 12, 4 MHz, each with its own rate to tell
  // the ports apart.
  struct Case {
    int port, chan, slot, bank, rate;
    uint32_t ctl; // no name (4), bank pair index (l >> 1) at bit 16
  } cases[] = {
      {33, 45, 3, 0, 4000000, 0x4},
      {35, 47, 3, 1, 5000000, 0x10004},
      {34, 46, 4, 0, 6000000, 0x4},
  };
  for (const Case& c : cases) {
    int r = 0;
    const std::string out = captured([&] { r = qub_mcport(h.get(), c.port, 0, -1, 16, c.rate, 0.0, 8, 12, 0); });
    ASSERT_EQ(r, c.chan) << "port " << c.port << ": " << out;
  }
  for (const Case& c : cases) {
    const Writes& w = bank[c.slot][c.bank]->writes;
    EXPECT_EQ(at(w, 0x000), (std::vector<uint32_t>{c.ctl, c.ctl})) << "port " << c.port;
    EXPECT_EQ(at(w, 0x04), std::vector<uint32_t>{7}) << "port " << c.port;
    EXPECT_EQ(at(w, 0x08), std::vector<uint32_t>{12}) << "port " << c.port;
    EXPECT_EQ(at(w, 0x0C), std::vector<uint32_t>{uint32_t(c.rate)}) << "port " << c.port;
    EXPECT_EQ(bank[c.slot][c.bank]->regs[0], c.ctl) << "port " << c.port;
  }
  // The windows' own cores got none of the banks' registers.
  for (int s : {3, 4}) {
    EXPECT_TRUE(at(window[s]->writes, 0x000).empty()) << "window " << s;
    EXPECT_TRUE(at(window[s]->writes, 0x0C).empty()) << "window " << s;
  }
  // Bank 1 of window 4 had no port.
  EXPECT_TRUE(bank[4][1]->writes.empty());
}

TEST_F(CoreBank, ABankReadsBackItsOwnSignature) {
  // A bank with its own signature: the named-core path reads key 0x7E0 of
  // the port's channel, which reaches the bank, not the window.
  const uint32_t chain = qor::sim::pm_chain_code(4, 1);
  qor::sim::CoreSimDesc d;
  d.sig = 0x31434D42; // "BMC1"
  auto own = qor::sim::fit_bank(*bus, chain, 3, 1, d);
  int32_t sig = 0;
  int r = 0;
  const std::string out = captured([&] {
    r = qub_mcport(h.get(), 35, 0, -1, 16, 1000000, 0.0, 1, 0, 0x200);
    sig = qub_getkeyl(h.get(), r, KEY_MCORE + 0x7E0);
  });
  ASSERT_EQ(r, 47) << out;
  EXPECT_EQ(uint32_t(sig), 0x31434D42u) << out;
  EXPECT_EQ(bank[3][1]->writes.size(), 0u) << "the later bank answers first";
}

TEST_F(CoreBank, ABankOutsideTheWindowIsRefused) {
  const uint32_t chain = qor::sim::pm_chain_code(4, 1);
  EXPECT_EQ(qor::sim::fit_bank(*bus, chain, 3, 16, {}), nullptr);
  EXPECT_EQ(qor::sim::fit_bank(*bus, chain, 3, -1, {}), nullptr);
}

} // namespace
