// The RF tuner module's bring-up, reached through a MODULE port set-up on a
// card opened with the module and its flags in the configuration string:
// what the simulated module holds afterwards and what the bring-up prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iom/rfxd/rfxd_chips.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::RficLoad;
using qor::test::Capture;

// The card opened with the module in site 1, before its chips.
struct OpenedRfxd {
  explicit OpenedRfxd(const std::string& items) : c(CardDesc::of_type(6, 2), qor::test::Opening{.items = items}) {}
  qor::test::OpenedCard c;
};

// A card with the module in site 1 and its chips fitted.
struct SetupCard : OpenedRfxd, rfxdtest::RfxdChips {
  static constexpr int kRate = 50000000;
  explicit SetupCard(int rev, const std::string& flags = "", int verbose = 0)
      : OpenedRfxd("IOM1=RFXD" + std::to_string(rev) + ",IOM2=NONE,VERBOSE=" + std::to_string(verbose) +
                   (flags.empty() ? "" : "," + flags)),
        RfxdChips(*c.card) {}
  QUBSTRUCT* p() { return &c.h; }
  int port(int gain = 0) { return rfxdtest::module_port(p(), kRate, gain, out); }
  std::string out;
};

// No RF flags on every variant: options 0x61 (ENABLE, DCS, AIS), the radio
// chip's last load with LNA 6, gain 0 and bias 2, 900 MHz stored, register 6
// = 3 with bit 3 set (11), register 24 at 8 after the DC calibration and
// the I/Q compensation on (register 25 = 1), internal reference.
TEST(RfxdSetup, NoFlagsOnEachVariant) {
  for (int rev = 1; rev <= 3; ++rev) {
    SCOPED_TRACE(rev);
    SetupCard r(rev);
    ASSERT_GE(r.port(), 0) << r.out;
    EXPECT_EQ(r.last(), (RficLoad{0xCC01DB78, 0x08222222}));
    EXPECT_EQ(r.freq(), 900.0);
    EXPECT_EQ(r.reg(6), 11);
    EXPECT_EQ(r.reg(24), 8);
    EXPECT_EQ(r.reg(25), 1);
    EXPECT_EQ(r.ram(88, 4), 0x61u);
    EXPECT_EQ(r.ram(26, 1), 0u);
    EXPECT_EQ(r.ram(80, 2), 0u);
  }
}

// The flags: gain held to 0-72, a frequency outside (62.5, 4000) taken as
// 900, the deprecated flags with their notices, options from RFOPTS.
TEST(RfxdSetup, Flags) {
  const struct Case {
    const char* flags;
    uint64_t gain, opts, ref;
    double freq;
    const char* notice;
  } cases[] = {
      {"RFGAIN=80", 72, 0x61, 0, 900, nullptr},
      {"RFGAIN=-5", 0, 0x61, 0, 900, nullptr},
      {"RFGAIN=30", 30, 0x61, 0, 900, nullptr},
      {"RFFREQ=62.5", 0, 0x61, 0, 900, nullptr},
      {"RFFREQ=4000", 0, 0x61, 0, 900, nullptr},
      {"RFFREQ=1000", 0, 0x61, 0, 1000, nullptr},
      {"RFOPT_GAIN=12", 12, 0x61, 0, 900, "RFOPT_GAIN flag deprecated, use RFGAIN=value syntax."},
      {"RFOPT_FREQ=1500", 0, 0x61, 0, 1500, "RFOPT_FREQ flag deprecated, use RFFREQ=value syntax."},
      {"RFOPT_XREF", 0, 0x63, 1, 900, "RFOPT_XREF deprecated, use RFOPTS=(a|XREF|c) syntax."},
      {"RFOPT_LNA", 0, 0x71, 0, 900, "RFOPT_LNA deprecated, use RFOPTS=(a|LNA|c) syntax."},
      {"RFOPTS=(XREF|AIS)", 0, 0x43, 1, 900, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SetupCard r(3, c.flags);
    ASSERT_GE(r.port(), 0) << r.out;
    EXPECT_EQ(r.ram(80, 2), c.gain);
    EXPECT_EQ(r.ram(88, 4), c.opts);
    EXPECT_EQ(r.ram(26, 1), c.ref);
    EXPECT_EQ(r.freq(), c.freq);
    if (c.notice) {
      EXPECT_NE(r.out.find(c.notice), std::string::npos) << r.out;
    }
  }
}

// Variant 1 tunes only inside its bands (412.5-550, 825-1100, 1650-2200
// MHz): RFFREQ=600 is refused, the port set-up fails with its message and
// the bring-up stops there (register 24 still at 2, the value it takes
// before the synthesizer starts). The synthesizer only ever took the
// 1000 MHz word of its start and the reference change: row 950-1100,
// multiplier 2, mode 2, n = 20000, so (1250 << 5) | (2 << 17) | 0x1000000.
TEST(RfxdSetup, FrequencyOutsideTheBandsFailsThePort) {
  SetupCard r(1, "RFFREQ=600");
  EXPECT_LT(r.port(), 0) << r.out;
  EXPECT_NE(r.out.find("rfxd: RFFREQ=600.000000 MHz cannot be tuned by the module on site 1, set-up refused"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.reg(24), 2);
  ASSERT_EQ(r.s->words.size(), 8u);
  for (size_t i = 1; i < r.s->words.size(); i += 4) EXPECT_EQ(r.s->words[i], 0x1049C40u) << i;
}

// Variant 3 limits a frequency to 68.75-2200 MHz and tunes the limit: the
// set-up warns and goes on to the end (register 24 at 8). 3000 MHz tunes
// 2200 (F 4400, divider 1, VCO 4400, N 220: R0 = 220 << 15); 65 MHz tunes
// 68.75 (F 137.5, divider 16, VCO 2200, N 110: R0 = 110 << 15). R0 is the
// synthesizer's last word.
TEST(RfxdSetup, FrequencyOutsideTheRangeTunesTheLimitWithAWarning) {
  const struct Case {
    const char* flags;
    double tuned;
    uint32_t r0;
    const char* warning;
  } cases[] = {
      {"RFFREQ=3000", 2200, 220u << 15,
       "WARNING: rfxd: RFFREQ=3000.000000 MHz lies outside the synthesizer's range; tuned to its limit"},
      {"RFFREQ=65", 68.75, 110u << 15,
       "WARNING: rfxd: RFFREQ=65.000000 MHz lies outside the synthesizer's range; tuned to its limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SetupCard r(3, c.flags);
    ASSERT_GE(r.port(), 0) << r.out;
    EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    EXPECT_EQ(r.freq(), c.tuned);
    ASSERT_FALSE(r.s->words.empty());
    EXPECT_EQ(r.s->words.back(), c.r0);
    EXPECT_EQ(r.reg(24), 8);
  }
}

// Without AIS register 6 ends at 1 with bit 3 set (9), the I/Q compensation
// off; without DCS register 24 stays at 5.
TEST(RfxdSetup, WithoutDcsOrAis) {
  SetupCard r(2, "RFOPTS=(ENABLE)");
  ASSERT_GE(r.port(), 0) << r.out;
  EXPECT_EQ(r.reg(6), 9);
  EXPECT_EQ(r.reg(24), 5);
  EXPECT_EQ(r.reg(25), 0);
  EXPECT_EQ(r.ram(88, 4), 1u);
}

// Verbose bit 2 traces every step, in order.
TEST(RfxdSetup, Traces) {
  SetupCard r(1, "", 4);
  Capture e(qor::test::Stream::Err);
  ASSERT_GE(r.port(), 0);
  const std::string t = e.text();
  size_t at = 0;
  for (const char* line :
       {"RFXD_SETUP: RYNLIB Date: ", "RFXD_SETUP: PTR: ", "RFXD_SETUP: FPGA Version: ",
        "RFXD_SETUP: board rev from QORLIB 1\n", "RFXD_SETUP: rfxd_rate_set return = 0\n", "RFXD_SETUP: LNA gain = 6\n",
        "RFXD_SETUP: gain= 0\n", "RFXD_SETUP: bw= -1000000\n", "RFXD_SETUP: internal ref\n", "SETUP: DC Offset\ni",
        "SETUP: AIS\n", "RFXD_SETUP: DONE\n\n"}) {
    const size_t f = t.find(line, at);
    ASSERT_NE(f, std::string::npos) << line << "\n" << t;
    at = f;
  }
}

// The AGC against a tone at the module's input (AGC on in the options):
// each AGCTC key runs one iteration, which steps the gain by 6 dB while
// the level at the ADC (input + gain - 8.5 dBm, 7327 x 10^(dBm / 20)) is
// below 2048 or above 8192. From the bring-up's gain -7 (LNA 6, gain word
// 0) at -40 dBm: levels 12, 98, 195, 389, 777, 1550, 3090 go through rows
// 0, 3, 4, 5, 6, 7 of the gain table and stop at gain 41 (LNA 3,
// attenuation 36). At -20 dBm the levels 30898 and 15485 step down through
// rows 6 and 5 to gain 29 (LNA 4, attenuation 36, level 7761). The
// detector reads the input: -40 and -20 dBm give -37 and -17.
TEST(RfxdSetup, AgcFollowsTheInputPower) {
  constexpr int kKeyPort = -1; // the key channel of module port 1
  SetupCard r(3, "RFOPTS=(ENABLE|AGC)");
  ASSERT_GE(r.port(), 0) << r.out;
  ASSERT_EQ(r.ram(92, 1), 1u);
  ASSERT_EQ(r.ram(0, 1), 6u);
  ASSERT_EQ(r.ram(80, 2), 0u);
  struct Step {
    uint64_t word, lna;
    bool operator==(const Step&) const = default;
  };
  auto run = [&](int keys) {
    std::vector<Step> v;
    for (int i = 0; i < keys; ++i) {
      qub_setkeyd(r.p(), kKeyPort, KEY_AGCTC, 0.0);
      v.push_back({r.ram(80, 2), r.ram(0, 1)});
    }
    return v;
  };
  r.in->dbm = -40;
  EXPECT_EQ(qub_getkeyl(r.p(), kKeyPort, KEY_RFPWR), -37);
  EXPECT_EQ(run(8), (std::vector<Step>{{18, 4}, {24, 4}, {30, 4}, {36, 4}, {30, 3}, {36, 3}, {36, 3}, {36, 3}}));
  r.in->dbm = -20;
  EXPECT_EQ(qub_getkeyl(r.p(), kKeyPort, KEY_RFPWR), -17);
  EXPECT_EQ(run(4), (std::vector<Step>{{30, 3}, {36, 4}, {36, 4}, {36, 4}}));
  // With the AGC off an iteration leaves the gain.
  qub_setkeyl(r.p(), kKeyPort, KEY_RFOPTS, 0x01);
  r.in->dbm = -60;
  EXPECT_EQ(run(2), (std::vector<Step>{{36, 4}, {36, 4}}));
}

} // namespace
