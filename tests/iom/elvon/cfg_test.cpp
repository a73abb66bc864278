// The elvon module's configuration record read from the flags of a type-9
// card opened with the module in its configuration string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iom/elvon/cfg.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::test::captured;
using qor::test::Opening;
using qor::test::Stream;

// Clocks in the record are whole Hz while most flags are given in MHz. The constant is unsigned,
// so expectations for the signed NCO fields cast it to int64_t before multiplying.
constexpr uint64_t kMHz = 1000000;

// A type-9 card with the module in site 1 and the flags given.
struct ElvonCard {
  // The flags become part of the text the card is opened with, so every set of flags needs a card
  // of its own. The comma is added only when there are flags, which keeps an empty set from
  // leaving a trailing separator.
  explicit ElvonCard(const std::string& flags)
      : c(CardDesc::of_type(9), Opening{.items = "IOM1=AXD6,IOM2=NONE" + (flags.empty() ? "" : "," + flags)}) {}
  // Points into the opened card held in c, so it must not be used after this object is gone.
  QUBSTRUCT* p() { return &c.h; }
  // The record loaded at a rate; the count of flags found.
  int load(elvon_cfg& cfg, int rate = 0) { return elvon_cfg_load(p(), 1, rate, &cfg); }
  qor::test::OpenedCard c;
};

TEST(ElvonCfgLoad, NoFlagsGiveTheDefaults) {
  ElvonCard m("");
  ASSERT_TRUE(m.c.handle);
  elvon_cfg cfg;
  // Filled with a non-zero pattern first, so a field the load forgets to write shows up as 0xEE
  // bytes instead of passing for a zero default.
  std::memset(&cfg, 0xEE, sizeof cfg);
  EXPECT_EQ(m.load(cfg), 0);
  const elvon_conf& c = cfg.conf;
  // clkin_ref, vcxo, dev_ref (0: the solver chooses), DAC, ADC, FPGA reference, SYSREF, fixed lane
  EXPECT_EQ(
      (std::vector<uint64_t>{c.clkin_ref, c.vcxo, c.dev_ref, c.dac_clk, c.adc_clk, c.fpga_ref, c.sysref, c.fix_lane}),
      (std::vector<uint64_t>{10 * kMHz, 100 * kMHz, 0, 6000 * kMHz, 6000 * kMHz, 0, 0, 0}));
  // en, FDDCs of link 0 and 1, coarse and fine decimation, IQ swap, Nyquist, dual
  EXPECT_EQ((std::vector<int>{c.rx.en, c.rx.fddc_sel0, c.rx.fddc_sel1, c.rx.cdec, c.rx.fdec, c.rx.iqswap, c.rx.nyquist,
                              c.rx.dual}),
            (std::vector<int>{1, 0x03, 0, 3, 1, 1, 0, 0}));
  // A plain load sets only the first two coarse NCOs; RFFREQ, in the next test, reaches index 3 as
  // well.
  EXPECT_EQ(std::vector<int64_t>(c.rx.cddc_nco, c.rx.cddc_nco + 4),
            (std::vector<int64_t>{1715 * int64_t(kMHz), 1715 * int64_t(kMHz), 0, 0}));
  // Compared as the first seven bytes of the link, so the order of its members matters here: the
  // second is L (8), and the two 16s are N and Np.
  const uint8_t link[7] = {2, 8, 16, 16, 1, 1, 1};
  EXPECT_EQ(std::memcmp(&c.rx.link, link, 7), 0);
  EXPECT_EQ(std::memcmp(&c.tx.link, link, 7), 0);
  EXPECT_EQ(c.tx.en, 0);
  EXPECT_EQ(c.tx.nchan, 2);
  EXPECT_EQ(cfg.plan.jtx_lane, 0u) << "the plan cleared";
  // The default routine itself fixes the AD9082 reference at 250 MHz.
  elvon_cfg_default(&cfg);
  // The load leaves this field at 0 instead, so its result is not simply what the default routine
  // writes.
  EXPECT_EQ(cfg.conf.dev_ref, 250 * kMHz);
}

// Each case opens a new card and loads once. The cases cover how flags depend on each other: a
// general flag fills several fields, a specific one then overrides its own, and the transmit link
// starts from the receive link.
TEST(ElvonCfgLoad, FlagsInTheirOrder) {
  struct Case {
    const char* flags;
    // What the load returns, which counts flags found and not fields changed. FIXLANE is not
    // counted, so the case with four flags including it expects 3.
    int count;
    void (*check)(const elvon_cfg&);
  };
  const Case cases[] = {
      {"RXNP=12", 1,
       [](const elvon_cfg& c) {
         // RXNP alone sets N too; an explicit RXN wins, as the next two cases show.
         EXPECT_EQ(c.conf.rx.link.Np, 12);
         EXPECT_EQ(c.conf.rx.link.N, 12);
       }},
      {"RXNP=12,RXN=16", 2,
       [](const elvon_cfg& c) {
         EXPECT_EQ(c.conf.rx.link.Np, 12);
         EXPECT_EQ(c.conf.rx.link.N, 16);
       }},
      {"RXN=16,RXNP=12", 2, // order of the flags in the text does not matter
       [](const elvon_cfg& c) {
         EXPECT_EQ(c.conf.rx.link.Np, 12);
         EXPECT_EQ(c.conf.rx.link.N, 16);
       }},
      {"TXL=4,RXNP=12,RXJESDV=1", 3,
       [](const elvon_cfg& c) {
         // The transmit link takes over the receive link's settings, and then TXL replaces its L
         // alone, although TXL stands first in the text. The receive link keeps its 8 lanes.
         const uint8_t tx[7] = {1, 4, 12, 12, 1, 1, 1};
         EXPECT_EQ(std::memcmp(&c.conf.tx.link, tx, 7), 0);
         EXPECT_EQ(c.conf.rx.link.L, 8);
       }},
      {"TXNCOTEST=100", 1,
       [](const elvon_cfg& c) {
         // Giving a test frequency is enough to switch the transmitter and the tone on; without
         // TXNCOAMP the level becomes -3.
         EXPECT_EQ(c.conf.tx.en, 1);
         EXPECT_EQ(c.conf.tx.nco_test, 1);
         EXPECT_EQ(c.conf.tx.nco_test_dbfs, -3);
         for (int64_t f : c.conf.tx.dac_nco) EXPECT_EQ(f, 100 * int64_t(kMHz));
       }},
      {"TXNCOTEST=100,TXNCOAMP=-6", 2, [](const elvon_cfg& c) { EXPECT_EQ(c.conf.tx.nco_test_dbfs, -6); }},
      {"RFFREQ=1000,RFFREQ2=-250.5", 2,
       [](const elvon_cfg& c) {
         // RFFREQ fills all the coarse NCOs and RFFREQ2 then replaces index 1, so the numbered
         // flags count from 1: -250.5 MHz is stored as -250500000 Hz.
         EXPECT_EQ(c.conf.rx.cddc_nco[0], 1000 * int64_t(kMHz));
         EXPECT_EQ(c.conf.rx.cddc_nco[1], -250500000);
         EXPECT_EQ(c.conf.rx.cddc_nco[3], 1000 * int64_t(kMHz));
       }},
      {"RFFREQ=-2147.483,RXFNCO=-2147.483,TXFREQ=-2147.483,TXCHFREQ=-2147.483,TXNCOTEST=-2147.483", 5,
       [](const elvon_cfg& c) {
         // For these five flags -2147.483 means "not given": the defaults stay and the transmitter
         // is not enabled, yet all five still count as found. One kHz lower, -2147.484, is an
         // ordinary frequency, as a later case shows.
         EXPECT_EQ(c.conf.rx.cddc_nco[0], 1715 * int64_t(kMHz));
         EXPECT_EQ(c.conf.rx.fddc_nco[0], 0);
         EXPECT_EQ(c.conf.tx.dac_nco[0], 0);
         EXPECT_EQ(c.conf.tx.en, 0);
         EXPECT_EQ(c.conf.tx.nco_test, 0);
       }},
      // The single coarse NCOs have no "not given" value: -2147483000 Hz is theirs.
      {"RFFREQ1=-2147.483,RFFREQ2=-2147.483", 2,
       [](const elvon_cfg& c) {
         EXPECT_EQ(c.conf.rx.cddc_nco[0], -2147483000);
         EXPECT_EQ(c.conf.rx.cddc_nco[1], -2147483000);
         EXPECT_EQ(c.conf.rx.cddc_nco[2], 0);
       }},
      {"RFFREQ=-2147.484", 1, [](const elvon_cfg& c) { EXPECT_EQ(c.conf.rx.cddc_nco[2], -2147484000); }},
      {"TXXBAR=0x04030201,TXGAIN=-6,TXCH=4", 3,
       [](const elvon_cfg& c) {
         // The crossbar word is unpacked from its low byte upwards: 0x04030201 gives 1 at index 0
         // and 4 at index 3.
         EXPECT_EQ(c.conf.tx.xbar[0], 1);
         EXPECT_EQ(c.conf.tx.xbar[3], 4);
         EXPECT_EQ(c.conf.tx.gain[7], -6);
         EXPECT_EQ(c.conf.tx.nchan, 4);
       }},
      {"FIXLANE=16.5,SYSREF=7.8125,DEVREF=250,ADCRATE=3000.0000005", 3,
       [](const elvon_cfg& c) {
         // FIXLANE is in GHz, unlike the MHz flags beside it: 16.5 becomes 16500000000 Hz, while a
         // SYSREF of 7.8125 becomes 7812500 Hz.
         EXPECT_EQ(c.conf.fix_lane, 16500000000u);
         EXPECT_EQ(c.conf.sysref, 7812500u);
         EXPECT_EQ(c.conf.dev_ref, 250 * kMHz);
         // 3000.0000005 MHz is 3000000000.5 Hz, which goes up to the next whole Hz; truncating
         // would give 3000000000.
         EXPECT_EQ(c.conf.adc_clk, 3000000001u) << "rounded to Hz";
       }},
      {"FIXLANE=-1", 0, [](const elvon_cfg& c) { EXPECT_EQ(c.conf.fix_lane, 0u); }},
      {"RXDUAL=1,RXL=4,RXFDDC=3,RXFDDC1=48,LOOPBACK=2,NCOSYNC=1,RXNYQ=2,FPGAREFDIV=40", 8,
       [](const elvon_cfg& c) {
         EXPECT_EQ(c.conf.rx.dual, 1);
         EXPECT_EQ(c.conf.rx.fddc_sel1, 48);
         EXPECT_EQ(c.conf.tx.link.L, 4) << "copied from the receive link";
         EXPECT_EQ(c.conf.loopback, 2);
         EXPECT_EQ(c.conf.nco_sync, 1);
         EXPECT_EQ(c.conf.rx.nyquist, 2);
         EXPECT_EQ(c.conf.fpga_ref_div, 40u);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    ElvonCard m(k.flags);
    ASSERT_TRUE(m.c.handle);
    elvon_cfg cfg;
    EXPECT_EQ(m.load(cfg), k.count);
    k.check(cfg);
  }
}

// A refused value leaves its field at the default and prints one message, compared in full so that
// further output fails the test too.
TEST(ElvonCfgLoad, ValuesThatDoNotFitAreRefusedNamingTheFlag) {
  struct Case {
    const char* flags;
    const char* message;
    bool (*unchanged)(const elvon_cfg&);
  };
  // The limits apply after conversion to Hz, while the message shows the value as given.
  // RFFREQ=1E13 is 1e19 Hz, which is too large for a signed 64-bit field though an unsigned one
  // would hold it. The RXL case checks both links, because a bad value must not reach the transmit
  // side through the copy either.
  const Case cases[] = {
      {"ADCRATE=-5",
       "ELVON: flag ADCRATE=-5 does not fit (a finite frequency from 0 up to 64 bits); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.adc_clk == 6000 * kMHz; }},
      {"DACRATE=1E20",
       "ELVON: flag DACRATE=1e+20 does not fit (a finite frequency from 0 up to 64 bits); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.dac_clk == 6000 * kMHz; }},
      {"FIXLANE=1E11",
       "ELVON: flag FIXLANE=1e+11 does not fit (a finite frequency from 0 up to 64 bits); keeping the "
       "default\n",
       [](const elvon_cfg& c) { return c.conf.fix_lane == 0; }},
      {"RFFREQ=1E13",
       "ELVON: flag RFFREQ=1e+13 does not fit (a finite frequency within 64 bits); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.rx.cddc_nco[0] == 1715 * int64_t(kMHz); }},
      {"TXNCOTEST=-1E13",
       "ELVON: flag TXNCOTEST=-1e+13 does not fit (a finite frequency within 64 bits); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.tx.en == 0 && c.conf.tx.nco_test == 0; }},
      {"RXCDEC=300", "ELVON: flag RXCDEC=300 does not fit (0..255); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.rx.cdec == 3; }},
      {"RXL=-1", "ELVON: flag RXL=-1 does not fit (0..255); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.rx.link.L == 8 && c.conf.tx.link.L == 8; }},
      {"TXGAIN=200", "ELVON: flag TXGAIN=200 does not fit (-128..127); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.tx.gain[0] == 0; }},
      {"TXNCOAMP=-129", "ELVON: flag TXNCOAMP=-129 does not fit (-128..127); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.tx.nco_test_dbfs == 0; }},
      {"FPGAREFDIV=-66", "ELVON: flag FPGAREFDIV=-66 does not fit (0 or above); keeping the default\n",
       [](const elvon_cfg& c) { return c.conf.fpga_ref_div == 0; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    ElvonCard m(k.flags);
    ASSERT_TRUE(m.c.handle);
    elvon_cfg cfg;
    // Starts at a value no case expects, so a load that never ran cannot pass for a count of 0.
    int found = -1;
    const std::string err = captured([&] { found = m.load(cfg); }, Stream::Err);
    EXPECT_EQ(err, k.message);
    EXPECT_TRUE(k.unchanged(cfg));
    // A refused flag still counts as found. FIXLANE is the exception, since it is not counted even
    // when its value is good.
    EXPECT_EQ(found, std::string(k.flags).rfind("FIXLANE", 0) == 0 ? 0 : 1);
  }
}

// The rate passed to the load matters only with ELVONUSERATE=1, a non-zero rate and no explicit
// RXCDEC. Then 6000 MHz / 750 MHz = 8 is split as 4 x 2. A rate that cannot be reached keeps 3 x 1
// and says so, while the cases where the rate is ignored print nothing.
TEST(ElvonCfgLoad, DecimationFromTheRateWhenAsked) {
  struct Case {
    const char* flags;
    int rate;
    const char* out;
    int cdec, fdec;
  };
  const Case cases[] = {
      {"ELVONUSERATE=1", 750000000, "ELVON: rate 750000000 Hz -> RX decimation 4 x 2\n", 4, 2},
      {"ELVONUSERATE=1", 1000000000,
       "ELVON: rate 1000000000 Hz not reachable from ADC 6000.000 MHz with this link; keeping 3 x 1\n", 3, 1},
      {"ELVONUSERATE=1,RXCDEC=3", 750000000, "", 3, 1},
      {"ELVONUSERATE=1", 0, "", 3, 1},
      {"", 750000000, "", 3, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.flags) + " " + std::to_string(k.rate));
    ElvonCard m(k.flags);
    ASSERT_TRUE(m.c.handle);
    elvon_cfg cfg;
    EXPECT_EQ(captured([&] { m.load(cfg, k.rate); }), k.out);
    EXPECT_EQ(cfg.conf.rx.cdec, k.cdec);
    EXPECT_EQ(cfg.conf.rx.fdec, k.fdec);
  }
}

// The rate is asked of the card directly, with no record loaded first; the CCLK flag next to
// ADCRATE must not affect it.
TEST(ElvonCfgLoad, AdcMhzFollowsTheFlag) {
  ElvonCard a("");
  ASSERT_TRUE(a.c.handle);
  EXPECT_EQ(elvon_adc_mhz(a.p()), 6000.0);
  ElvonCard b("ADCRATE=3000,CCLK=100E6");
  ASSERT_TRUE(b.c.handle);
  EXPECT_EQ(elvon_adc_mhz(b.p()), 3000.0);
}

// Ties the loaded defaults to the solver, so changing a default can break this test even where the
// load itself is right.
TEST(ElvonCfgLoad, LoadedDefaultsSolveToMode1800) {
  ElvonCard m("");
  ASSERT_TRUE(m.c.handle);
  elvon_cfg cfg;
  m.load(cfg);
  char buf[2048];
  // The plan is checked only after a successful solve; on failure the solver's text in buf is
  // printed.
  ASSERT_EQ(elvon_cfg_solve(&cfg, buf, sizeof buf), 0) << buf;
  EXPECT_EQ(cfg.plan.jtx_ug_mode, 1800);
  EXPECT_EQ(cfg.plan.dev_ref, 250 * kMHz) << "the FPGA reference, first candidate";
  // 6000 MHz decimated by 3 x 1 gives 2000 MHz. Two I/Q pairs of 16-bit samples with 66/64 coding
  // over 8 lanes then need 2000 MHz x 4 x 16 x 66/64 / 8 = 16.5 GHz.
  EXPECT_EQ(cfg.plan.jtx_lane, 16500000000u);
  // The lane rate divided by one multiblock of 32 blocks of 66 bits: 16500000000 / 2112 = 7812500
  // Hz.
  EXPECT_EQ(cfg.plan.rx_lemc, 7812500u);
}

} // namespace
