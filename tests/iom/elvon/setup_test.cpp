// The elvon module's set-up: a cold bring-up in the kits' order, a module
// already running the plan left alone, the HMC7044 kept or reprogrammed,
// the failures (rejected plan, silent CPLD, clocks, links), port 2, and the
// RFFREQ key's tuning word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "iom/elvon/elvon.h"
#include "iom/elvon/elvon_fixture.h"
#include "iom/elvon/kit.h"
#include "support/capture.h"

namespace {

using elvontest::cpld_writes_at;
using elvontest::ElvonCard;
using elvontest::has;
using qor::sim::ElvonFaults;

constexpr int kRate = 250000000;

int setup(ElvonCard& m, int port, std::string* text = nullptr) {
  qor::test::Capture out;
  const int r = elvon_setup(m.p(), port, -1, -16, kRate, -30, 12);
  if (text) *text = out.text();
  return r;
}

// The HMC7044 as the default plan leaves it: VCXO 100 MHz doubled to 200
// MHz; outputs 250 MHz (converter and FPGA references) and 7.8125 MHz
// (SYSREF, the LEMC) have the LCM 250 MHz; 2.75 GHz needs the odd divider
// 11, so the VCO is 3 GHz: dividers 12 and 384, PFD2 gcd(3 GHz, 200 MHz) =
// 200 MHz, N2 15.
void expect_default_hmc(const ElvonCard& m) {
  EXPECT_EQ(m.mod->hmc16(0x35), 15);
  for (int out : {12, 10, 8}) EXPECT_EQ(m.mod->hmc16(0xC9 + 10 * out), 12) << out;
  EXPECT_EQ(m.mod->hmc16(0xC9 + 10 * 3), 384);
  EXPECT_EQ(m.mod->hmc16(0xC9 + 10 * 5), 384);
}

// Reached through the module port, as a program does.
TEST(ElvonSetup, ColdBringUp) {
  ElvonCard m;
  std::string t;
  ASSERT_GE(elvontest::open_port(m, 1, &t), 0) << t;
  EXPECT_EQ(cpld_writes_at(m, 0x100000), 2); // one HMC7044 reset pulse
  EXPECT_TRUE(has(t, "Configuring ELVON with clocking initialization\n")) << t;
  EXPECT_TRUE(has(t, "TQZ: cpld_tst = 0x12345678\n")) << t;
  EXPECT_TRUE(has(t, "ELVON: HMC7044 lock status 0x4 (PLL1+PLL2 locked)\n")) << t;
  EXPECT_TRUE(has(t, "APP: ad9082 PLL LOCKED\n")) << t;
  EXPECT_TRUE(has(t, "APP: JESD Synchronization Mode: JESD_SUBCLASS_1\n")) << t;
  EXPECT_TRUE(has(t, "  AD9082 JTX link0 is up.\n")) << t;
  expect_default_hmc(m);
  // The kit order: the HMC7044's reset pin before the converter's soft reset,
  // the converter's links before the signature.
  const auto& w = m.mod->conv_writes;
  const auto at = [&w](int reg) {
    return std::find_if(w.begin(), w.end(), [reg](const auto& e) { return e.first == reg; }) - w.begin();
  };
  EXPECT_LT(at(0x0000), at(0x0596));
  EXPECT_LT(at(0x0596), at(0x000A));
  EXPECT_NE(m.conv(0x000A), 0);
  EXPECT_EQ(m.mod->jesd_status(), 0xDu);
  EXPECT_EQ(m.mod->done_word, 0x8700u);
  EXPECT_EQ(m.conv(0x0B12), 4);
  EXPECT_EQ(m.mod->jesd_regs[1], 96u);
  // Front ends and channel 1's controls.
  EXPECT_EQ(m.mod->rx[0][0], 1); // RFLNA 0: LNA bypassed
  EXPECT_EQ(m.mod->rx[0][1], 30);
  EXPECT_EQ(m.mod->rx[0][2], 1);
  EXPECT_EQ(m.mod->rx[1][1], 30);
  EXPECT_EQ(m.mod->meter[0][1], 9u);
  EXPECT_EQ(m.mod->meter[0][2], 15u);
  EXPECT_EQ(m.mod->meter[0][3], 10u);
  EXPECT_EQ(m.mod->jesd_control & 0x1100u, 0x1100u);
  // RFFREQ 1700 MHz at 6 GHz: 2^48 * 17 / 60 = 0x488888888888 (hand division).
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.conv(0x0A05 + i), i == 5 ? 0x48 : 0x88) << i;
}

TEST(ElvonSetup, SameConfigurationOnlySetsTheFrontEnds) {
  ElvonCard m;
  ASSERT_EQ(setup(m, 1), 0);
  const uint8_t sig = uint8_t(m.conv(0x000A));
  const size_t writes = m.mod->cpld_writes.size();
  m.mod->rx[0][1] = 0;
  std::string t;
  EXPECT_EQ(setup(m, 1, &t), 0) << t;
  EXPECT_TRUE(has(t, "Clocking Already Configured\n")) << t;
  EXPECT_TRUE(has(t, "JESD Already Configured\n")) << t;
  EXPECT_FALSE(has(t, "TQZ: cpld_tst")) << t;
  EXPECT_EQ(cpld_writes_at(m, 0x100000, writes), 0);
  EXPECT_EQ(cpld_writes_at(m, 0x200000, writes), 0);
  EXPECT_EQ(m.mod->rx[0][1], 30);
  EXPECT_EQ(m.conv(0x000A), sig);
}

// A different signature in the converter: the module is brought up again,
// keeping the HMC7044 whose N2 and dividers match.
TEST(ElvonSetup, DifferentSignatureReconfiguresKeepingTheClocks) {
  ElvonCard m;
  ASSERT_EQ(setup(m, 1), 0);
  const int sig = m.conv(0x000A);
  m.mod->conv[0x000A] = uint8_t(sig ^ 0xFF);
  const size_t writes = m.mod->cpld_writes.size();
  std::string t;
  EXPECT_EQ(setup(m, 1, &t), 0) << t;
  EXPECT_TRUE(has(t, "JESD up with a different configuration")) << t;
  EXPECT_TRUE(has(t, "Clocking has already been configured\n")) << t;
  EXPECT_EQ(cpld_writes_at(m, 0x100000, writes), 0); // the HMC7044 not reset
  EXPECT_EQ(cpld_writes_at(m, 0x120004, writes), 1); // ... told to keep running
  EXPECT_EQ(m.conv(0x000A), sig);
}

TEST(ElvonSetup, RejectedPlanTouchesNothing) {
  ElvonCard m("TXNCOTEST=100,RXEN=0");
  m.port->part_commands.clear();
  std::string t;
  EXPECT_EQ(setup(m, 1, &t), -1);
  EXPECT_TRUE(has(t, "ELVON: configuration rejected - hardware not touched\n")) << t;
  EXPECT_TRUE(m.port->part_commands.empty());
}

TEST(ElvonSetup, Failures) {
  struct Case {
    ElvonFaults f;
    int result;
    const char* what;
    const char* says;
  };
  const Case cases[] = {
      {{.silent_cpld = true}, -1, "silent CPLD", "TQZ: cpld_tst = 0x0\nTQZ: cpld_tst = 0x0\nERROR Talking to CPLD\n"},
      {{.cpld_needs_retry = true},
       0,
       "CPLD after the second word",
       "TQZ: cpld_tst = 0x0\nTQZ: cpld_tst = 0x12345678\n"},
      {{.no_clock_lock = true},
       -1,
       "no clock lock",
       "ERROR: Clocking. SYSTEM MUST BE POWER CYCLED!  A reboot is insufficient\n"},
      {{.links_down_resets = 2}, 0, "links up after two resets", "Resetting JESD core...1\n"},
      {{.links_down_resets = -1}, -1, "links never up", "Resetting JESD core...2\n"},
  };
  for (const auto& k : cases) {
    ElvonCard m("", k.f);
    std::string t;
    EXPECT_EQ(setup(m, 1, &t), k.result) << k.what << "\n" << t;
    EXPECT_TRUE(has(t, k.says)) << k.what << "\n" << t;
    if (k.f.silent_cpld) {
      EXPECT_EQ(m.mod->control, 0x8040u);
      EXPECT_EQ(cpld_writes_at(m, 0x100000), 0) << "no chip reset";
      EXPECT_EQ(cpld_writes_at(m, 0x200000), 0) << "no chip reset";
    }
  }
  ElvonCard m("", {.links_down_resets = -1});
  setup(m, 1);
  EXPECT_EQ(m.mod->core_resets, 3);
}

TEST(ElvonSetup, PortTwoSetsChannelTwo) {
  ElvonCard m("RFATTN=12,RFLNA=1,ADCLMB1=3");
  ASSERT_EQ(setup(m, 2), 0);
  EXPECT_EQ(m.mod->jesd_control & 0x1300u, 0x1200u);
  EXPECT_EQ(m.mod->meter[1][1], 3u);
  EXPECT_EQ(m.mod->meter[0][1], 0u);
  EXPECT_EQ(m.mod->rx[1][1], 12);
  EXPECT_EQ(m.mod->rx[1][0], 0); // LNA on
  EXPECT_EQ(m.mod->rx[0][1], 30);
  EXPECT_EQ(m.mod->rx[0][0], 1);
}

// The RFFREQ key tunes at the configured ADC clock (ADCRATE, default 6
// GHz), not at the card's converter clock.
TEST(ElvonKeys, RffreqTunesAtTheAdcClock) {
  for (const char* items : {"", "CCLK=100"}) {
    ElvonCard m(items);
    qor::test::Capture out;
    qub_setkeyd(m.p(), 0, KEY_RFFREQ, 100.0);
    // 2^48 / 60 = 0x044444444444, least significant byte first.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(m.conv(0x0A05 + i), i == 5 ? 0x04 : 0x44) << items << " byte " << i << "\n" << out.text();
  }
}

// The RFFREQ key fails only when the tuning is refused before any word
// is written (a frequency too large for the word, the select word stuck):
// the word itself, whatever its low 32 bits, is no failure. At 6 GHz,
// -100 MHz is 0xFBBBBBBBBBBC (negative in 32 bits) and -6000 / 2^48 MHz is
// the word -1 (all ones); 1e9 MHz is 166666 times the clock, past 2^15.
TEST(ElvonKeys, RffreqFailsOnlyWhenRefused) {
  const struct Case {
    double freq;
    bool stuck;
    int result;
    uint8_t low_byte; // 0x0A05 afterwards
    const char* message;
  } cases[] = {
      {100.0, false, 1, 0x44, nullptr},
      {-100.0, false, 1, 0xBC, nullptr},
      {-6000.0 / 281474976710656.0, false, 1, 0xFF, nullptr},
      {1e9, false, -1, 0x00, "ELVON: cannot tune channel"},
      {100.0, true, -1, 0x00, "Error talking to AD9082...\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.freq);
    ElvonCard m("", {.spi_stuck = k.stuck});
    qor::test::Capture out;
    EXPECT_EQ(qub_setkeyd(m.p(), 0, KEY_RFFREQ, k.freq), k.result) << out.text();
    EXPECT_EQ(m.conv(0x0A05), k.low_byte);
    if (k.message) {
      EXPECT_TRUE(has(out.text(), k.message)) << out.text();
    }
  }
}

} // namespace

namespace {

// The transmit read-back after the bring-ups that use the DACs.
TEST(ElvonTxReadback, CountsMismatchesAfterBringUp) {
  struct Case {
    const char* items;
    bool stuck;
    bool clean;
  };
  const Case cases[] = {
      {"TXEN=1,ELVONTXDUMP=1", false, true},
      {"TXNCOTEST=100,ELVONTXDUMP=2", false, true},
      {"TXNCOTEST=100,ELVONTXDUMP=1", true, false},
  };
  for (const auto& k : cases) {
    ElvonCard m(k.items, {.dac_stuck_off = k.stuck});
    std::string t;
    setup(m, 1, &t);
    EXPECT_TRUE(has(t, "ELVON TX readback (")) << k.items << "\n" << t;
    EXPECT_EQ(has(t, "ELVON TX readback: 0 mismatches\n"), k.clean) << k.items << "\n" << t;
    EXPECT_TRUE(has(t, "ELVON TX readback: ")) << t;
  }
}

TEST(ElvonTxReadback, TransmitOffPrintsOneLine) {
  ElvonCard m;
  m.port->part_commands.clear();
  qor::test::Capture out;
  EXPECT_EQ(elvon_tx_dump(m.p()), 0);
  EXPECT_EQ(out.text(), "ELVON TX readback: TX not enabled in this configuration\n");
  EXPECT_TRUE(m.port->part_commands.empty());
}

} // namespace
