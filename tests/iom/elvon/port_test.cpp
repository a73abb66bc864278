// The elvon module set up through its module port, as a program does: the
// configuration string's flags reach the bring-up, a module already running
// the plan is left alone, and a failing bring-up fails the port.
#include <gtest/gtest.h>

#include <string>

#include "iom/elvon/elvon_fixture.h"

namespace {

using elvontest::cpld_writes_at;
using elvontest::ElvonCard;
using elvontest::has;
using elvontest::open_port;
using qor::sim::ElvonFaults;

// A second port set-up of a module running the plan: only the front ends,
// or with ELVONRECONFIG=1 a bring-up that keeps a matching HMC7044 unless
// FORCEHMC=1 asks; a HMC7044 with another N2 is reprogrammed unless
// FORCEHMC=0 keeps it.
TEST(ElvonPort, ReconfigAndForcedClockFlags) {
  struct Case {
    const char* items;
    bool warm;     // a first port set-up brought the module up (else the HMC7044 alone runs)
    bool spoil_n2; // the running HMC7044's N2 no longer the plan's (15)
    int resets;    // HMC7044 reset pin pulses of the second port set-up
    const char* says;
  };
  const Case cases[] = {
      {"", true, false, 0, "JESD Already Configured\n"},
      {"ELVONRECONFIG=1", true, false, 0, "Clocking has already been configured\n"},
      {"ELVONRECONFIG=1,FORCEHMC=1", true, false, 1, "Clocking has already been configured\n"},
      {"ELVONRECONFIG=1", true, true, 1,
       "ELVON: HMC7044 PLL2 N=99, plan needs 15\nClock plan changed - reprogramming HMC7044\n"},
      {"FORCEHMC=0", false, true, 0, "ELVON: HMC7044 PLL2 N=99, plan needs 15\n"},
  };
  for (const auto& k : cases) {
    ElvonCard m(k.items);
    if (k.warm) {
      ASSERT_GE(open_port(m, 1), 0) << k.items;
    }
    if (k.spoil_n2) m.mod->hmc[0x35] = 99;
    const size_t writes = m.mod->cpld_writes.size();
    std::string t;
    EXPECT_GE(open_port(m, 1, &t), 0) << k.items << "\n" << t;
    EXPECT_TRUE(has(t, k.says)) << k.items << "\n" << t;
    // Without ELVONRECONFIG a module running the plan is not brought up again.
    EXPECT_EQ(has(t, "TQZ: cpld_tst"), !k.warm || k.items[0] != 0) << k.items << "\n" << t;
    EXPECT_EQ(cpld_writes_at(m, 0x100000, writes), 2 * k.resets) << k.items;
    EXPECT_EQ(m.mod->hmc16(0x35), k.spoil_n2 && !k.resets ? 99 : 15) << k.items;
    EXPECT_EQ(m.mod->rx[0][1], 30) << k.items; // the front ends set each time
  }
}

TEST(ElvonPort, RejectedPlanTouchesNothing) {
  ElvonCard m("TXNCOTEST=100,RXEN=0");
  m.port->part_commands.clear();
  std::string t;
  EXPECT_LT(open_port(m, 1, &t), 0);
  EXPECT_TRUE(has(t, "ELVON: configuration rejected - hardware not touched\n")) << t;
  EXPECT_TRUE(m.port->part_commands.empty());
}

TEST(ElvonPort, FailedBringUpFailsThePort) {
  struct Case {
    ElvonFaults f;
    const char* says;
  };
  const Case cases[] = {
      {{.silent_cpld = true}, "ERROR Talking to CPLD\n"},
      {{.links_down_resets = -1}, "Resetting JESD core...2\n"},
  };
  for (const auto& k : cases) {
    ElvonCard m("", k.f);
    std::string t;
    EXPECT_LT(open_port(m, 1, &t), 0) << t;
    EXPECT_TRUE(has(t, k.says)) << t;
  }
}

TEST(ElvonPort, SiteTwoSetsChannelTwo) {
  ElvonCard m("RFATTN=12,RFLNA=1", {}, true);
  std::string t;
  EXPECT_GE(open_port(m, 2, &t), 0) << t;
  EXPECT_EQ(m.mod->jesd_control & 0x1300u, 0x1200u);
  EXPECT_EQ(m.mod->rx[1][1], 12);
  EXPECT_EQ(m.mod->rx[1][0], 0); // LNA on
  EXPECT_EQ(m.mod->rx[0][1], 30);
  EXPECT_EQ(m.mod->rx[0][0], 1);
}

} // namespace
