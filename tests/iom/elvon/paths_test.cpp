// The elvon module's less common bring-up paths, reached through its
// module port: a SYSREF divider set directly, the coarse NCO
// synchronisation, a 204B receive link, a converter clock that does not
// lock, and the deepest transmit read-back.
#include <gtest/gtest.h>

#include <string>

#include "iom/elvon/elvon_fixture.h"

namespace {

using elvontest::ElvonCard;
using elvontest::has;
using elvontest::open_port;
using qor::sim::ElvonFaults;

// Transmit 8x1 at 6 GHz: a transmit LEMC of 2048 DAC clocks, so with the 3
// GHz VCO the SYSREF divider must be a multiple of 384 (768 ADC clocks) and
// 1024 (2048 DAC clocks): 3072, 976,562.5 Hz, not a whole number of Hz. The
// divider goes to the SYSREF pair directly.
TEST(ElvonPaths, SysrefDividerProgrammedDirectly) {
  ElvonCard m("TXEN=1,TXMI=8,TXCI=1");
  std::string t;
  EXPECT_GE(open_port(m, 1, &t), 0) << t;
  EXPECT_TRUE(has(t, "ELVON: HMC7044 SYSREF divider 3072 (976562.500000 Hz) programmed directly\n")) << t;
  for (int out : {3, 5}) EXPECT_EQ(m.mod->hmc16(0xC9 + 10 * out), 3072) << out;
  EXPECT_EQ(m.mod->jesd_status(), 0xDu);
}

// NCOSYNC=1 arms the coarse DDCs' synchronisation on the next SYSREF
// (enable bits 0-3, next bits 4-7) with the NCO reset trigger off.
TEST(ElvonPaths, NcoSync) {
  struct Case {
    const char* items;
    int sync;
  };
  for (const Case& k : {Case{"", 0x00}, Case{"NCOSYNC=1", 0xFF}}) {
    ElvonCard m(k.items);
    std::string t;
    EXPECT_GE(open_port(m, 1, &t), 0) << t;
    EXPECT_EQ(m.conv(0x0A0C), k.sync) << k.items;
    EXPECT_EQ(m.conv(0x0A0D), 0) << k.items;
  }
}

// A 204B receive link: the link status shows the receive side by lanes.
TEST(ElvonPaths, Link204B) {
  ElvonCard m("RXJESDV=1,RXL=4,RXFDEC=4");
  std::string t;
  EXPECT_GE(open_port(m, 1, &t), 0) << t;
  EXPECT_TRUE(has(t, "AD9082 JRX TPL Status =")) << t;
  EXPECT_FALSE(has(t, "JESD204C RX state machine")) << t;
  EXPECT_TRUE(has(t, "  AD9082 JTX link0 is up.\n")) << t;
}

// The converter's clock PLL never locks: the report of the failed clock
// configuration with the boot messages, and the port fails.
TEST(ElvonPaths, ConverterClockFailure) {
  ElvonCard m("", {.conv_pll_unlocked = true});
  std::string t;
  EXPECT_LT(open_port(m, 1, &t), 0) << t;
  EXPECT_FALSE(has(t, "APP: ad9082 PLL")) << t;
  EXPECT_TRUE(has(t, "ELVON: adi_ad9082_device_clk_config_set failed (")) << t;
  EXPECT_TRUE(has(t, "ELVON:   clock PLL lock status 0x0 (NOT locked)\n")) << t;
  EXPECT_TRUE(has(t, "boot msg0=0x09 (boot_done=1 clk_switch_done=1)")) << t;
}

// Read-back level 3 after the bring-ups that use the DACs: nothing differs
// from the plan; DACs stuck off differ.
TEST(ElvonPaths, ReadbackLevelThree) {
  struct Case {
    const char* items;
    bool stuck;
  };
  const Case cases[] = {
      {"TXEN=1,ELVONTXDUMP=3", false},
      {"TXNCOTEST=100,ELVONTXDUMP=3", false},
      {"TXNCOTEST=100,ELVONTXDUMP=3", true},
      {"TXEN=1,ELVONTXDUMP=3", true},
  };
  for (const auto& k : cases) {
    ElvonCard m(k.items, {.dac_stuck_off = k.stuck});
    std::string t;
    open_port(m, 1, &t);
    EXPECT_TRUE(has(t, " level 3: analog-centre block")) << k.items << "\n" << t;
    EXPECT_TRUE(has(t, "ELVON TX readback: ")) << k.items << "\n" << t;
    EXPECT_EQ(has(t, "ELVON TX readback: 0 mismatches\n"), !k.stuck) << k.items << "\n" << t;
  }
}

} // namespace
