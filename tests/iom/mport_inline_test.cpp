// The inline set-ups of the converter, data-link and fiber modules inside
// the module port set-up: module register writes, rate and width changes,
// and refusals.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hw/blocks.h"
#include "iom_fixture.h"
#include "pm/pm.h"

namespace {

using iomtest::ModCard;
using qor::sim::CardDesc;
using qor::test::captured;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// A card opened with module class cls, revision rev in site (the other site
// holding class other, revision 0), whose memory holds the IOC load
// signature "IINN"; config is the configuration the port set-up then reads.
struct Inline {
  // more: further items of the open.
  Inline(CardDesc d, int site, int cls, int rev, std::string config = "IOM=NONE,", int other = 0,
         const std::string& more = "")
      : m(iomtest::with_ioc_sig(d, "IINN"),
          site == 1 ? iomtest::module_items(cls, rev, other, 0, more) : iomtest::module_items(other, 0, cls, rev, more),
          false, false) {
    p = m.p();
    EXPECT_EQ(p->mtype[site - 1], cls);
    EXPECT_EQ(p->mrev[site - 1], rev);
    EXPECT_EQ(p->mtype[2 - site], other);
    EXPECT_EQ(p->qdrx, 0); // no QDRX item
    if (more.empty()) {
      EXPECT_EQ(p->muxclk, 255); // no clock source named
    }
    EXPECT_TRUE(m.c.handle.set_config(config));
  }
  int run(int port, int dir, int bits, int rate, int gain, std::string* out = nullptr) {
    int r = 0;
    m.clear();
    std::string text = captured([&] { r = qub_mport(p, port, -1, dir, bits, rate, gain, 0); });
    if (out) *out = text;
    return r;
  }
  // Module register writes of a series-5 card (card command 27): {register, value}.
  Writes writes() {
    Writes w;
    for (const auto& e : m.cmds(27)) w.push_back({e.cmd[1], e.cmd[2]});
    return w;
  }
  ModCard m;
  QUBSTRUCT* p;
};

TEST(InlineSetUp, NfConfigurationByRateGainAndFlags) {
  Inline t(CardDesc::of_type(6), 1, -16, 0, "IOM=NONE,KICKEN,");
  EXPECT_EQ(t.run(1, -1, 16, 100000000, 3), 1);
  EXPECT_EQ(t.writes(), (Writes{{0, 0}, {0, 0x10F8}, {0, 0x10F9}}));
}

TEST(InlineSetUp, NfRefusesOtherRates) {
  Inline t(CardDesc::of_type(6), 1, -16, 0);
  std::string out;
  EXPECT_EQ(t.run(1, -1, 16, 75000000, 0, &out), -1);
  EXPECT_EQ(out,
            "ERROR-Only Rates Supported Are 50,100 & 200 MHz Byte Rates\n"
            "Data Rate Must Be Specified At Byte Rate of 50,100 or 200 MHz\n");
  EXPECT_EQ(t.writes(), (Writes{{0, 0}}));
}

TEST(InlineSetUp, CdrOutsideItsRatesBindsWithoutAMode) {
  Inline t(CardDesc::of_type(6), 1, -17, 0);
  std::string out;
  EXPECT_EQ(t.run(1, -1, 16, 40000000, 0, &out), 1);
  EXPECT_EQ(out,
            "Data Rate Not SOFTWARE Supported!\n"
            "Acceptable Data Rate 1 =  46.88MHz <= rate <= 50.2MHz  OR\n"
            "Acceptable Data Rate 2 =  23.5MHz <= rate <= 39.12MHz\n");
  EXPECT_EQ(t.writes(), (Writes{{0, 1}, {0, 0}}));
}

TEST(InlineSetUp, CdrModesByDataRate) {
  struct Case {
    int rate;
    uint32_t mode;
  };
  for (const Case& c : {Case{60000000, 2}, Case{30000000, 34}}) {
    Inline t(CardDesc::of_type(6), 1, -17, 0);
    EXPECT_EQ(t.run(1, -1, 16, c.rate, 0), 1);
    EXPECT_EQ(t.writes(), (Writes{{0, 1}, {0, 0}, {0, 2}, {0, c.mode}, {0, 1}, {0, 1}})) << c.rate;
  }
}

TEST(InlineSetUp, CdrOutputRefused) {
  Inline t(CardDesc::of_type(6), 1, 17, 0);
  std::string out;
  EXPECT_EQ(t.run(1, 1, 16, 40000000, 0, &out), -1);
  EXPECT_EQ(out, "D2CDR output not supported \n");
}

TEST(InlineSetUp, FpqcOutputClocksTheSecondSiteAtTwiceTheRate) {
  // The synthesizer word of 60 MHz (bit 7 decides how bit 0 and bit 3 are set).
  int32_t actual = 0;
  const uint32_t w60 = uint32_t(calc_synthetic_clkbits(10e6f, 60000000, &actual));
  const uint32_t want = (w60 & 0x80u) ? ((w60 & ~8u) | 1u) : (w60 | 9u);
  {
    Inline t(CardDesc::of_type(4), 2, 11, 0);
    EXPECT_GE(t.run(2, 1, 16, 30000000, 0), 1);
    const auto& s = t.m.iom->modregs[1].stream_values;
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, want);
  }
  {
    Inline t(CardDesc::of_type(4), 1, 11, 0);
    EXPECT_GE(t.run(1, 1, 16, 30000000, 0), 1);
    EXPECT_TRUE(t.m.iom->modregs[0].stream_values.empty());
    EXPECT_TRUE(t.m.iom->modregs[1].stream_values.empty());
  }
}

TEST(InlineSetUp, FpqcRefusals) {
  struct Case {
    int type, dir, rate;
    std::string out;
  };
  const Case cases[] = {
      {6, 1, 30000000, "Only QUB3T and ZAV3 cards supported with FPQC module"},
      {4, -1, 120000000, "Input Rate Too High For QUB3T Or ZAV3 Card"},
      {4, 1, 50000000, "Output Rate Too High!!! Limit = 40000000 Hz"},
  };
  for (const auto& c : cases) {
    Inline t(CardDesc::of_type(c.type), 2, c.dir > 0 ? 11 : -11, 0);
    std::string out;
    EXPECT_EQ(t.run(2, c.dir, 16, c.rate, 0, &out), -1) << c.out;
    EXPECT_EQ(out, c.out);
  }
}

TEST(InlineSetUp, UlvekTenMegahertzReferenceLimit) {
  Inline t(CardDesc::of_type(6), 1, 3, 9, "IOM=NONE,MUXCLK=P,PREFX=1,");
  std::string out;
  EXPECT_EQ(t.run(1, 1, 16, 300000000, 0, &out), -1);
  EXPECT_EQ(out,
            "\nERROR: Using 10MHz Reference Maximum Rate Clock Rate is 250MHz\n"
            "OPTIONS: 1) Lower Clock Rate To Below 250MHz\n"
            "         2) Supply 20MHz Ref, Use Flag PREFX=20000000, Then Maximum Clock Rate = 500MHz\n\n");
  EXPECT_EQ(t.writes(), (Writes{{2, 0}, {0, 0}}));
}

TEST(InlineSetUp, UlvekClockModes) {
  // Clock C: configuration 2 | 4 (16 bits), written doubled.
  Inline t(CardDesc::of_type(6), 1, 3, 9, "IOM=NONE,MUXCLK=C,");
  EXPECT_EQ(t.run(1, 1, 16, 100000000, 0), 1);
  EXPECT_EQ(t.writes(), (Writes{{2, 0}, {0, 0}, {0, 12}}));
  Inline u(CardDesc::of_type(6), 1, 3, 9, "IOM=NONE,MUXCLK=Q,");
  std::string out;
  u.run(1, 1, 8, 100000000, 0, &out);
  EXPECT_EQ(out.rfind("Illegal MUXCLK=Q flag - ignored\nAllowable Clock Choices: MUXCLK=A,C,P,or P w/flag PREFX\n", 0),
            0u)
      << out;
}

TEST(InlineSetUp, UdpRunsAtSixtyMegahertzAndSixteenBits) {
  Inline t(CardDesc::of_type(6), 1, -12, 0);
  EXPECT_EQ(t.run(1, -1, 32, 100000000, 0), 1);
  EXPECT_EQ(t.writes(),
            (Writes{{0, 0xC000}, {0, 0}, {0, 0x8027}, {0, 0x6FE3}, {0, 0x100}, {0, 2}, {0, 0xC000}, {0, 1}}));
  // The packing sequence is planned for 60 MHz (153 rate units of
  // 390625 Hz) and 16-bit samples (minimum increment 4).
  std::vector<uint32_t> incr;
  for (const auto& e : t.m.cmds(14))
    if (e.cmd[1] == 0x53) incr.push_back(e.cmd[2]);
  EXPECT_EQ(incr, std::vector<uint32_t>{0x990004u});
}

TEST(InlineSetUp, UdpWithoutLink) {
  Inline t(CardDesc::of_type(6), 1, -12, 0, "IOM=NONE,NOLINK,RXCRCEN,RXRAWBURST,");
  EXPECT_EQ(t.run(1, -1, 16, 60000000, 0), 1);
  EXPECT_EQ(t.writes(), (Writes{{0, 0xC000},
                                {0, 0},
                                {0, 0x8027},
                                {0, 0x6FEB},
                                {0, 0x100},
                                {0, 1},
                                {0, 0x80F4},
                                {0, 2},
                                {0, 0x80F5},
                                {0, 0x4F},
                                {0, 0xC000},
                                {0, 5}}));
}

TEST(InlineSetUp, FiberModules) {
  struct Case {
    int cls, port;
    const char* config;
    int result;
    Writes writes;
  };
  const Case cases[] = {
      // FLZR: site 2's registers, channel configuration from CHANCFGVAL.
      {-19, 1, "IOM=NONE,CHANCFGVAL=5,", 1, {{0, 0x88000000}, {0, 0x80000001}, {0, 0x98000005}, {0, 0x90000000}}},
      {-19, 1, "IOM=NONE,", -1, {}},
      // UFLZ on its own site, with a channel alignment.
      {-28,
       1,
       "IOM=NONE,RXALIGNCH=0,RXALIGNVAL=0x12,",
       1,
       {{0, 0x88000000}, {0, 0xC0040002}, {0, 0xC0100012}, {0, 0x80000001}, {0, 0x98000001}, {0, 0x90000000}}},
  };
  for (const auto& c : cases) {
    Inline t(CardDesc::of_type(6), 1, c.cls, 0, c.config, c.cls == -19 ? c.cls : 0); // FLZR: in both sites
    std::string out;
    EXPECT_EQ(t.run(c.port, -1, 16, 50000000, 0, &out), c.result) << c.config << out;
    Writes got;
    const uint32_t select = getJTAGsel(t.p, c.cls == -19 ? 2 : 1); // FLZR: site 2's registers
    for (const auto& e : t.m.cmds(27)) {
      got.push_back({e.cmd[1], e.cmd[2]});
      EXPECT_EQ(e.cmd[3], select) << c.config;
    }
    EXPECT_EQ(got, c.writes) << c.config;
    if (c.result < 0) {
      EXPECT_EQ(out, "User Must Specify CHANCFGVAL=<value> flag or set <gain> parameter for Rx Operation!\n");
    } else if (c.cls == -19) {
      EXPECT_EQ(uint32_t(t.p->dmac[0][qor::hw::Mcfg]) & 0x20200000u, 0x20200000u);
    }
  }
}

} // namespace

namespace {

TEST(InlineSetUp, D2aClockWordAndPortClock) {
  int32_t actual = 0;
  const uint32_t w = uint32_t(calc_synthetic_clkbits(10e6f, 20000000, &actual));
  {
    Inline t(CardDesc::of_type(6), 1, 3, 5);
    qub_setkeyl(t.p, 0, KEY_VERBOSE, QUBV_PROGRESS);
    std::string err;
    int r = 0;
    err = captured([&] { r = t.run(1, 1, 16, 20000000, 0); }, qor::test::Stream::Err);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(t.writes(), (Writes{{0, w | 1u}}));
    EXPECT_NE(err.find("Setup D2A clock port=1 rate=20000000\n"), std::string::npos) << err;
    EXPECT_EQ(int(t.p->muxclk), 5);
  }
  {
    // Flag 0x10 with a clock that is not the module's own: no clock word.
    Inline t(CardDesc::of_type(6), 1, 3, 5, "IOM=NONE,", 0, "MUXCLK=I");
    ASSERT_EQ(t.p->muxclk, 1);
    t.m.clear();
    int r = 0;
    captured([&] { r = qub_mport(t.p, 1, -1, 1, 16, 20000000, 0, 0x10); });
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(t.writes().empty());
  }
}

TEST(InlineSetUp, D2pseHalvesEightBitRatesAndWritesSiteTwo) {
  Inline t(CardDesc::of_type(6), 1, 9, 0);
  EXPECT_EQ(t.run(1, 1, 8, 20000000, 7), 1);
  const uint32_t c = ((2 * 7) & 0x1F) | 1; // 15
  Writes got;
  const uint32_t site2 = getJTAGsel(t.p, 2);
  for (const auto& e : t.m.cmds(27)) {
    got.push_back({e.cmd[1], e.cmd[2]});
    EXPECT_EQ(e.cmd[3], site2);
  }
  EXPECT_EQ(got, (Writes{{0, 0}, {1, 0}, {0, c}, {1, c}}));
  // 16 bits at 10 MHz: the port record keeps what was asked, the packing
  // sequence gets the halved rate (25 units of 390625 Hz).
  std::vector<uint32_t> incr;
  for (const auto& e : t.m.cmds(14))
    if (e.cmd[1] == 0x53) incr.push_back(e.cmd[2] >> 16);
  EXPECT_EQ(incr, std::vector<uint32_t>{25u});
}

TEST(InlineSetUp, FpdpDoublesTheRate) {
  int32_t actual = 0;
  const uint32_t w = uint32_t(calc_synthetic_clkbits(10e6f, 45000000, &actual)); // 2 x 20 MHz + 5 MHz
  Inline t(CardDesc::of_type(6), 1, -10, 0);
  EXPECT_EQ(t.run(1, -1, 8, 20000000, 0), 1);
  EXPECT_EQ(t.writes(), (Writes{{0, w | 1u}}));
  Inline u(CardDesc::of_type(6), 1, -10, 0);
  std::string out;
  EXPECT_EQ(u.run(1, -1, 16, 60000000, 0, &out), -1);
  EXPECT_EQ(out, "Input Rate Too High For QUB3 or ZAV3 Card Type");
  // Doubled, 1.2 GHz is above the 32-bit range: refused, not wrapped into a bound channel.
  Inline fast(CardDesc::of_type(6), 1, -10, 0);
  EXPECT_EQ(fast.run(1, -1, 16, 1200000000, 0, &out), -1);
  EXPECT_EQ(out, "Input Rate Too High For QUB3 or ZAV3 Card Type");
  EXPECT_TRUE(fast.writes().empty());
}

// An SDDS output of raw data on a series-4 card packs its samples into 16
// bits; a width that does not divide 16 is refused with the width message
// (it divided by zero).
TEST(InlineSetUp, SddsRawOutputRefusesWideSamples) {
  for (int bits : {24, 48}) {
    Inline t(CardDesc::of_type(4), 1, 14, 0, "IOM=NONE,TXRAWDATA");
    std::string out;
    EXPECT_EQ(t.run(1, 1, bits, 10000000, 0, &out), -1) << bits;
    EXPECT_EQ(out, "Illegal number of bits=" + std::to_string(bits) + " for MODULE=1 with QDRX=0\n") << bits;
  }
}

// 32-bit SDDS samples go as 16-bit ones at twice the rate: a doubled rate
// past the 32-bit range is refused before the module's set-up.
TEST(InlineSetUp, SddsDoubledRateOutOfRange) {
  Inline t(CardDesc::of_type(6), 1, -14, 0);
  std::string out;
  EXPECT_EQ(t.run(1, -1, 32, 1200000000, 0, &out), -1);
  EXPECT_EQ(out, "Input Rate Too High: 1200000000 Hz doubled for 32-bit samples\n");
}

} // namespace
