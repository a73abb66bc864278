// The elvon module set up through its module port, as a program does: the
// configuration string's flags reach the bring-up, a module already running
// the plan is left alone, and a failing bring-up fails the port.
#include <gtest/gtest.h>

#include <string>

#include "datapath/dmaaddr.h"
#include "iom/elvon/elvon_fixture.h"
#include "support/capture.h"

namespace {

using elvontest::ElvonCard;
using qor::sim::ElvonFaults;

constexpr int kRate = 250000000;

int open_port(ElvonCard& m, int site, std::string* text = nullptr) {
  qor::test::Capture out;
  const int r = qub_ioport(m.p(), qor::dma::PT_MODULE, site, -1, -1, 16, kRate, 0.0, 0, 0, 0);
  if (text) *text = out.text();
  return r;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

int cpld_writes_at(const ElvonCard& m, uint32_t address, size_t from = 0) {
  int n = 0;
  for (size_t i = from; i < m.mod->cpld_writes.size(); ++i) n += m.mod->cpld_writes[i].first == address;
  return n;
}

TEST(ElvonPort, BringsTheModuleUp) {
  ElvonCard m;
  std::string t;
  EXPECT_GE(open_port(m, 1, &t), 0) << t;
  EXPECT_TRUE(has(t, "Configuring ELVON with clocking initialization\n")) << t;
  EXPECT_TRUE(has(t, "  AD9082 JTX link0 is up.\n")) << t;
  EXPECT_EQ(cpld_writes_at(m, 0x100000), 2); // one HMC7044 reset pulse
  EXPECT_NE(m.conv(0x000A), 0);              // the plan's signature
  EXPECT_EQ(m.mod->jesd_status(), 0xDu);
  EXPECT_EQ(m.mod->jesd_control & 0x1300u, 0x1100u);
  EXPECT_EQ(m.mod->rx[0][1], 30); // RFATTN's default
}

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
