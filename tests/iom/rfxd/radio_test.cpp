// The RF tuner module's radio control and AGC on a card opened with the
// module in its configuration string: the words the simulated radio chip
// latched, the settings RAM and registers the module holds afterwards, and
// what the operations print.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "iom/rfxd/radio.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/radio.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::RficLoad;
using qor::test::Capture;
using qor::test::Stream;

constexpr int kPort = -1; // the key channel of module port 1

struct RadioCard {
  explicit RadioCard(int rev = 3, int verbose = 0)
      : c(CardDesc::of_type(6, 2), qor::test::Opening{.items = "IOM1=RFXD" + std::to_string(rev) +
                                                               ",IOM2=NONE,VERBOSE=" + std::to_string(verbose)}),
        m(qor::sim::fit_rfxd(*c.card, 1)) {}
  QUBSTRUCT* p() { return &c.h; }
  int ram(int n) const { return m->regs[size_t(160 + n)]; }
  int ram16(int n) const { return ram(n) << 8 | ram(n + 1); }
  std::vector<int> ram_bytes(int first, int n) const {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(ram(first + i));
    return v;
  }
  RficLoad last() const {
    const auto l = qor::sim::rfic_loads(*m);
    return l.empty() ? RficLoad{0, 0} : l.back();
  }
  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::Rfxd> m;
};

// A double key given a value that is not a number: a message, and nothing
// reaches the module.
void refused_not_a_number(RadioCard& r, int key, const std::string& message) {
  r.m->writes.clear();
  Capture o(Stream::Out);
  qub_setkeyd(r.p(), kPort, key, std::nan(""));
  EXPECT_TRUE(r.m->writes.empty()) << key;
  EXPECT_NE(o.text().find(message), std::string::npos) << o.text();
}

// The reset's default fields make the two words; settings RAM byte 11 is
// set by nothing, and a stray value in it cannot reach the band-2 bias.
TEST(RfxdRadio, ResetWordsAndFieldEleven) {
  struct Case {
    int byte11;
    RficLoad words;
  } cases[] = {{0x00, {0x67C00000, 0x08000000}}, {0x05, {0x67C00000, 0x0D000000}}, {0xFF, {0x67C00000, 0x07000000}}};
  for (const Case& k : cases) {
    RadioCard r;
    r.m->set_ram(11, uint64_t(k.byte11), 1);
    radreset(r.p(), 1);
    rficload(r.p(), 1);
    EXPECT_EQ(r.last(), k.words) << k.byte11;
    EXPECT_EQ(r.ram_bytes(0, 11), (std::vector<int>{3, 0, 15, 1, 0, 0, 0, 0, 0, 8, 0}));
    EXPECT_EQ(r.ram(18), 8);
  }
}

// The bring-up's radio steps with no RF flags: LNA 6, gain 0, mode 1, all
// band-1 biases 2, bandwidth -10^6 Hz (filter index 0).
TEST(RfxdRadio, BringUpRadioWords) {
  RadioCard r;
  radreset(r.p(), 1);
  radlna(r.p(), 1, 6);
  rfxd_set_gain(r.p(), 1, 0);
  radmode(r.p(), 1, 1);
  radbias(r.p(), 1, 2, 2, 2, 2, 2, 2);
  rfxd_set_bw(r.p(), 1, -1000000);
  EXPECT_EQ(r.last(), (RficLoad{0xCC01DB78, 0x08222222}));
  EXPECT_EQ(r.ram_bytes(20, 6), (std::vector<int>(6, 2)));
}

// RFGAIN: the attenuation in 6 dB steps, limited to 0-72; the stored gain
// and the codes of the active table's row (table 2).
TEST(RfxdRadio, GainKey) {
  struct Case {
    int gain, stored;
    std::vector<int> codes; // RAM 3-8: VGA, FIL1-FIL5
  } cases[] = {
      {73, 72, {16, 0, 0, 0, 0, 0}},
      {100, 72, {16, 0, 0, 0, 0, 0}},
      {5, 0, {1, 3, 5, 5, 5, 3}},
      {-7, 0, {1, 3, 5, 5, 5, 3}},
      {30, 30, {16, 3, 5, 5, 6, 3}},
      {18, 18, {4, 3, 5, 5, 6, 3}},
      // The farthest gains: no overflow on the way to the limits.
      {INT32_MIN, 0, {1, 3, 5, 5, 5, 3}},
      {INT32_MAX, 72, {16, 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    RadioCard r;
    qub_setkeyl(r.p(), kPort, KEY_RFGAIN, k.gain);
    EXPECT_EQ(r.ram16(80), k.stored) << k.gain;
    EXPECT_EQ(r.ram_bytes(3, 6), k.codes) << k.gain;
    EXPECT_EQ(qub_getkeyl(r.p(), kPort, KEY_RFGAIN), k.stored);
  }
}

// The debug window's device 2 picks the gain table for the whole process;
// a table outside 0-5 is refused and the active one stays.
TEST(RfxdRadio, GainTableByDebugWindow) {
  RadioCard r;
  {
    Capture o(Stream::Out);
    qub_jpmemwr(r.p(), 1, 0x86, 0x02000004, 4);
    qub_jpmemwr(r.p(), 1, 0x86, 0x02000006, 4);
    EXPECT_NE(o.text().find("gain table 6 outside 0-5"), std::string::npos) << o.text();
  }
  EXPECT_EQ(rfxd_gaintbl_get(), 4);
  qub_setkeyl(r.p(), kPort, KEY_RFGAIN, 30); // attenuation 42: 0 6 12 12 12 0
  EXPECT_EQ(r.ram_bytes(3, 6), (std::vector<int>{16, 3, 5, 5, 5, 0}));
  qub_jpmemwr(r.p(), 1, 0x86, 0x02000002, 4);
  EXPECT_EQ(rfxd_gaintbl_get(), 2);
  // No row has 40 dB.
  EXPECT_EQ(radgn(r.p(), 1, 40), -1);
}

// The bandwidth picks the nearest of the 32 corners; ties and far requests
// take the lower index.
TEST(RfxdRadio, BandwidthCorners) {
  struct Case {
    int hz, index;
  } cases[] = {{127424031, 31}, {127424032, 0}, {0, 0}, {23920522, 0}, {24000000, 1}, {63712016, 31}};
  for (const Case& k : cases) {
    RadioCard r;
    rfxd_set_bw(r.p(), 1, k.hz);
    EXPECT_EQ(r.ram(2), k.index) << k.hz;
    EXPECT_EQ(uint32_t(r.ram16(84) << 16 | r.ram16(86)), uint32_t(k.hz));
  }
  RadioCard r;
  qub_setkeyd(r.p(), kPort, KEY_RFBW, 40.0);
  EXPECT_EQ(r.ram(2), 18);
  EXPECT_DOUBLE_EQ(qub_getkeyd(r.p(), kPort, KEY_RFBW), 40.0);
  // Out of the word: limited; not a number: refused, nothing written.
  qub_setkeyd(r.p(), kPort, KEY_RFBW, 1e12);
  EXPECT_EQ(r.ram16(84), 0x7FFF);
  refused_not_a_number(r, KEY_RFBW, "bandwidth nan is not a number of MHz");
}

// Mode and bias: bypass zeroes the biases; band-1 biases are kept in their
// saved copies and come back with mode 1.
TEST(RfxdRadio, ModeAndBias) {
  RadioCard r;
  radreset(r.p(), 1);
  radmode(r.p(), 1, 1);
  radbias(r.p(), 1, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(r.ram_bytes(12, 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.ram_bytes(20, 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  radmode(r.p(), 1, 3);
  EXPECT_EQ(r.ram(1), 3);
  EXPECT_EQ(r.ram_bytes(9, 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(r.ram_bytes(12, 5), (std::vector<int>(5, 0)));
  const size_t loads = qor::sim::rfic_loads(*r.m).size();
  radbias(r.p(), 1, 9, 9, 9, 9, 9, 9); // band 3: nothing stored, still loaded
  EXPECT_EQ(qor::sim::rfic_loads(*r.m).size(), loads + 1);
  EXPECT_EQ(r.ram_bytes(20, 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  radmode(r.p(), 1, 1);
  EXPECT_EQ(r.ram_bytes(12, 6), (std::vector<int>{1, 2, 3, 4, 5, 6})); // mode 3 left B6
  radmode(r.p(), 1, 0);
  EXPECT_EQ(r.ram(9), 8);
}

// RFPWR: four detector captures, the nearest table code, plus 3 dB.
TEST(RfxdRadio, PowerReading) {
  struct Case {
    int code, dbm;
  } cases[] = {{28181, 13}, {40000, 13}, {26818, 8}, {26819, 8}, {26817, 7}, {10978, -46}, {0, -46}};
  for (const Case& k : cases) {
    RadioCard r;
    qor::sim::set_detector(*r.m, uint16_t(k.code));
    EXPECT_EQ(qub_getkeyl(r.p(), kPort, KEY_RFPWR), k.dbm) << k.code;
    EXPECT_EQ(r.m->taken(7), (std::vector<uint8_t>{8, 0, 8, 0, 8, 0, 8, 0}));
  }
}

// RFOPTS: without ENABLE only stored; with it, IQ compensation, the AGC
// enable and the LNA follow the bits.
TEST(RfxdRadio, Options) {
  RadioCard r;
  r.m->writes.clear();
  qub_setkeyl(r.p(), kPort, KEY_RFOPTS, 0xD0);
  for (const auto& w : r.m->writes) EXPECT_GE(w.reg, 160 + 88) << w.reg;
  EXPECT_EQ(qub_getkeyl(r.p(), kPort, KEY_RFOPTS), 0xD0);
  r.m->writes.clear();
  qub_setkeyl(r.p(), kPort, KEY_RFOPTS, 0xC1); // LNA bit cleared since 0xD0
  EXPECT_EQ(r.m->taken(6), (std::vector<uint8_t>{11}));
  EXPECT_EQ(r.m->taken(25), (std::vector<uint8_t>{1}));
  EXPECT_EQ(r.ram(92), 1);
  EXPECT_EQ(r.ram(0), 6);
  qub_setkeyl(r.p(), kPort, KEY_RFOPTS, 0x11);
  EXPECT_EQ(r.m->taken(6).back(), 9);
  EXPECT_EQ(r.ram(92), 0);
  EXPECT_EQ(r.ram(0), 3);
}

// The traces of a load and of the gain display (verbose bit 2).
TEST(RfxdRadio, LoadAndGainTraces) {
  RadioCard r(3, 4);
  radreset(r.p(), 1);
  Capture e(Stream::Err);
  radgndis(r.p(), 1, 12, 6, 12, 6, 0, 6);
  const std::string t = e.text();
  // LNA 3, filter 15, VGA code 4 (12 dB), filter codes 3, 5, 6, 0, 3, bias
  // 8: 0x63C9DC38 before the inverted bits.
  EXPECT_NE(t.find("rfic1: 67CBDC30 rfic2: 08000000\n"), std::string::npos) << t;
  EXPECT_NE(t.find("VGA:04 FIL1: 3 FIL2: 5 FIL3: 6 FIL4: 0 FIL5: 3\n"), std::string::npos) << t;
}

// Setting DCS in the option word runs the DC calibration once: nine
// tracker resets; setting it again changes nothing.
TEST(RfxdRadio, OptionsCalibrateWhenDcsIsNewlySet) {
  RadioCard r;
  Capture o(Stream::Out);
  const int mm = r.m->minmax_resets;
  qub_setkeyl(r.p(), kPort, KEY_RFOPTS, 0x21);
  EXPECT_EQ(r.m->minmax_resets, mm + 9);
  qub_setkeyl(r.p(), kPort, KEY_RFOPTS, 0x21);
  EXPECT_EQ(r.m->minmax_resets, mm + 9);
}

// The AGC's set-up through the debug window: parameters, saved power -200,
// both resets.
TEST(RfxdRadio, AgcInit) {
  RadioCard r;
  const int agc = r.m->agc_resets, mm = r.m->minmax_resets;
  qub_jpmemwr(r.p(), 1, 0x8C, 0x7F01, 4);
  EXPECT_EQ(r.m->regs[54], 127);
  EXPECT_EQ(r.m->regs[55], 1);
  EXPECT_EQ(r.ram16(82), 0xFF38);
  EXPECT_EQ(r.m->agc_resets, agc + 1);
  EXPECT_EQ(r.m->minmax_resets, mm + 1);
  // AGCCF: both parameters 255.
  qub_setkeyd(r.p(), kPort, KEY_AGCCF, 0.0);
  EXPECT_EQ(r.m->regs[54], 255);
  EXPECT_EQ(r.m->regs[55], 255);
  EXPECT_EQ(r.m->agc_resets, agc + 2);
}

// The power step: the table row by threshold, the 8 dB window.
TEST(RfxdRadio, AgcPowerStep) {
  struct Case {
    int dbm, stored, lna, gain;
  } cases[] = {{0, 0, 4, -7}, {-1, 18, 4, 11}, {-50, 42, 3, 47}, {-100, 60, 3, 65}};
  for (const Case& k : cases) {
    RadioCard r;
    rfxd_agc_init(r.p(), 1, 127, 1);
    EXPECT_EQ(radagcp(r.p(), 1, k.dbm), k.gain) << k.dbm;
    EXPECT_EQ(r.ram16(80), k.stored);
    EXPECT_EQ(r.ram(0), k.lna);
    EXPECT_EQ(int16_t(r.ram16(82)), k.dbm);
    EXPECT_EQ(radagcp(r.p(), 1, k.dbm + 8), -1);
  }
}

// The gain step and the level step: out-of-range gains and unchanged
// settings write nothing; the level's thresholds are exclusive.
TEST(RfxdRadio, AgcGainAndLevel) {
  RadioCard r;
  radlna(r.p(), 1, 3);
  rfxd_set_gain(r.p(), 1, 42); // attenuation 30, AGC gain 47
  r.m->writes.clear();
  EXPECT_EQ(agc_set_gain(r.p(), 1, 91), -1);
  EXPECT_EQ(agc_set_gain(r.p(), 1, -1), -1);
  EXPECT_EQ(agc_set_gain(r.p(), 1, 48), -2); // row 8: 30, LNA 3
  radagcv(r.p(), 1, 8192);
  radagcv(r.p(), 1, 2048);
  EXPECT_TRUE(r.m->writes.empty());
  radagcv(r.p(), 1, 2047); // 47 + 12 = 59: row 9, attenuation 24
  EXPECT_EQ(r.ram16(80), 48);
  EXPECT_EQ(r.ram(0), 3);
}

// One AGC iteration by key: disabled, it only resets; enabled, a large
// level steps the gain down.
TEST(RfxdRadio, AgcIteration) {
  RadioCard r;
  radlna(r.p(), 1, 3);
  rfxd_set_gain(r.p(), 1, 42);
  r.m->set_minmax(10000, -10000, 50, -50);
  r.m->set_agc(100);
  int agc = r.m->agc_resets, mm = r.m->minmax_resets;
  qub_setkeyd(r.p(), kPort, KEY_AGCTC, 0.0);
  EXPECT_EQ(r.ram16(80), 42);
  EXPECT_EQ(r.m->agc_resets, agc + 1);
  EXPECT_EQ(r.m->minmax_resets, mm + 1);
  r.m->set_ram(92, 1, 1);
  qub_setkeyd(r.p(), kPort, KEY_AGCTC, 0.0); // 47 + 6 - 6: row 7, attenuation 36
  EXPECT_EQ(r.ram16(80), 36);
  EXPECT_EQ(r.ram(0), 3);
}

// The successive approximation: nine rounds, each with a tracker reset;
// the trace byte is cleared for the loop and restored.
TEST(RfxdRadio, DcCalibration) {
  RadioCard r(3, 4);
  r.m->set_minmax(10, 10, 10, 10); // both sums at or above 2 every round
  const int mm = r.m->minmax_resets;
  Capture e(Stream::Err);
  Capture o(Stream::Out);
  qub_jpmemwr(r.p(), 1, 0x84, 0, 4);
  EXPECT_NE(e.text().find("DCCAL: qdac: 3.296777 idac: 0.003223\n"), std::string::npos) << e.text();
  EXPECT_EQ(r.m->minmax_resets, mm + 9);
  EXPECT_EQ(r.c.h.verbose, 4);
}

// The intersection prints both gains' points; equal slopes give no
// crossing, so each trim is refused and kept, and the gain comes back.
TEST(RfxdRadio, DcIntersectionWithoutCrossing) {
  RadioCard r;
  rfxd_set_gain(r.p(), 1, 30);
  r.m->set_minmax(10, 0, 21, 0);
  Capture o(Stream::Out);
  qub_jpmemwr(r.p(), 1, 0x84, 1, 4);
  const std::string t = o.text();
  const size_t g1 = t.find("gain1: 54 5 5 0.000000 10 10 0.000000\n");
  const size_t g2 = t.find("gain2: 18 5 5 0.000000 10 10 0.000000\n");
  ASSERT_NE(g1, std::string::npos) << t;
  ASSERT_NE(g2, std::string::npos) << t;
  EXPECT_LT(g1, g2);
  EXPECT_NE(t.find("xI ", g2), std::string::npos) << t;
  EXPECT_NE(t.find("refused, channel 4 kept"), std::string::npos) << t;
  EXPECT_NE(t.find("refused, channel 5 kept"), std::string::npos) << t;
  EXPECT_EQ(r.ram16(80), 30);
}

// RFFREQ on a revision-1 module: the frequency is kept in settings RAM
// 32-39 and read back by the key.
TEST(RfxdRadio, FrequencyKept) {
  RadioCard r(1);
  {
    Capture o(Stream::Out);
    qub_setkeyd(r.p(), kPort, KEY_RFFREQ, 1925.0);
  }
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | uint64_t(r.ram(32 + i));
  EXPECT_EQ(bits, 0x409E140000000000u); // 1925.0
  EXPECT_DOUBLE_EQ(qub_getkeyd(r.p(), kPort, KEY_RFFREQ), 1925.0);
}

// RFFREQ: a frequency that is not a number is refused before any tuning.
TEST(RfxdRadio, FrequencyNotANumber) {
  RadioCard r;
  refused_not_a_number(r, KEY_RFFREQ, "frequency nan is not a number of MHz");
}

// The simulated DAC and tracker, driven through the module's registers: a
// channel word and its strobe, then the load; the midpoints follow the trims
// and the gain.
TEST(RfxdRadio, TrackerModel) {
  RadioCard r;
  r.m->regs[4] = 1; // 3.3 V full scale
  auto dac = qor::sim::fit_tracker(*r.m, {.zero_i = 1.2, .zero_q = 2.0, .counts_per_volt = 1000, .amplitude = 50});
  rfxd_set_gain(r.p(), 1, 36);
  rfxd_mwrdword(r.p(), 1, 12, 5u << 20 | 43690u << 4); // 2.2 V
  rfxd_mwr(r.p(), 1, 7, 4);
  rfxd_mwr(r.p(), 1, 7, 0);
  int v[4] = {};
  minmax_get(r.p(), 1, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{-1150, -1250, 2050, 1950})); // not loaded yet: 0 V
  dac_ldacn(r.p(), 1);
  EXPECT_EQ(dac->loads, 1);
  EXPECT_NEAR(dac->volts[5], 2.2, 1e-4);
  minmax_get(r.p(), 1, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{1050, 950, 2050, 1950}));
  rfxd_set_gain(r.p(), 1, 42);
  minmax_get(r.p(), 1, &v[0], &v[1], &v[2], &v[3]);
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{2050, 1950, 4050, 3950}));
}

// The calibrations against the tracker model, zeros at 1.2 V (I) and 2.0 V
// (Q), through the debug window. The search from 1.65 V in steps 0.825 V,
// halved each round, ends after its ninth update within 0.825/256 V of each
// zero (I 1.2020508, Q 2.0012695); the DAC keeps the ninth round's values
// (I 1.2052734, Q 2.0044922), within 0.825/128 V.
TEST(RfxdRadio, DcCalibrationFindsTheTrackersZero) {
  RadioCard r(3, 4);
  auto dac = qor::sim::fit_tracker(*r.m, {.zero_i = 1.2, .zero_q = 2.0, .counts_per_volt = 1000, .amplitude = 50});
  rfxd_set_gain(r.p(), 1, 36);
  Capture e(Stream::Err);
  qub_jpmemwr(r.p(), 1, 0x84, 0, 4);
  double q = 0, i = 0;
  const size_t at = e.text().rfind("DCCAL: qdac: ");
  ASSERT_NE(at, std::string::npos) << e.text();
  ASSERT_EQ(std::sscanf(e.text().c_str() + at, "DCCAL: qdac: %lf idac: %lf", &q, &i), 2);
  EXPECT_NEAR(i, 1.2, 0.825 / 256);
  EXPECT_NEAR(q, 2.0, 0.825 / 256);
  EXPECT_NEAR(i, 1.2020508, 1e-6);
  EXPECT_NEAR(q, 2.0012695, 1e-6);
  EXPECT_NEAR(dac->volts[5], 1.2052734, 1e-4);
  EXPECT_NEAR(dac->volts[4], 2.0044922, 1e-4);
  EXPECT_EQ(r.c.h.verbose, 4);
}

// The intersection: at 54 dB the slope is 1000 x 2^3 = 8000 counts per volt,
// at 18 dB 1000 x 2^-3 = 125. I at 0 V: -9600 and -150, at 3 V (the DAC's
// 3 V is 59577 x 3.3 / 65535 = 2.99999) 14400 and 225; Q at 0 V: 16000 and
// 250, at 3 V -8000 and -125. xI = 9450 / 7875 = 1.2, xQ = -15750 / -7875 =
// 2.0; the trims go there.
TEST(RfxdRadio, DcIntersectionFindsTheTrackersZero) {
  RadioCard r;
  auto dac = qor::sim::fit_tracker(*r.m, {.zero_i = 1.2, .zero_q = 2.0, .counts_per_volt = 1000, .amplitude = 50});
  rfxd_set_gain(r.p(), 1, 30);
  Capture o(Stream::Out);
  qub_jpmemwr(r.p(), 1, 0x84, 1, 4);
  const std::string t = o.text();
  EXPECT_NE(t.find("gain1: 54 -9600 14400 8000.000000 16000 -8000 -8000.000000\n"), std::string::npos) << t;
  EXPECT_NE(t.find("gain2: 18 -150 225 125.000000 250 -125 -125.000000\n"), std::string::npos) << t;
  EXPECT_NE(t.find("xI 1.200000 xQ 2.000000\n"), std::string::npos) << t;
  EXPECT_NEAR(dac->volts[5], 1.2, 1e-4);
  EXPECT_NEAR(dac->volts[4], 2.0, 1e-4);
  EXPECT_EQ(r.ram16(80), 30);
}

// Each trim is set or refused on its own. The I offset saturates the
// tracker at both gains (its zero at -1000 V: 32767 at 0 V and 3 V), so
// xI = 0 / 0 is no voltage and channel 5 keeps the 3 V of the last
// measurement; Q (zero 1.5 V) gives 12000 and -12000 at 54 dB (slope
// -8000), 188 and -188 at 18 dB (slope -125.33): xQ = (188 - 12000) /
// (-8000 + 125.33) = 1.5, and channel 4 goes there.
TEST(RfxdRadio, DcIntersectionSetsEachTrimOnItsOwn) {
  RadioCard r;
  auto dac = qor::sim::fit_tracker(*r.m, {.zero_i = -1000, .zero_q = 1.5, .counts_per_volt = 1000, .amplitude = 0});
  rfxd_set_gain(r.p(), 1, 30);
  Capture o(Stream::Out);
  qub_jpmemwr(r.p(), 1, 0x84, 1, 4);
  const std::string t = o.text();
  EXPECT_NE(t.find("refused, channel 5 kept"), std::string::npos) << t;
  EXPECT_EQ(t.find("channel 4 kept"), std::string::npos) << t;
  EXPECT_NEAR(dac->volts[4], 1.5, 1e-3);
  EXPECT_NEAR(dac->volts[5], 3.0, 1e-3);
  EXPECT_EQ(r.ram16(80), 30);
}

// RFFREQ: the key's result is the tuning's. Variant 1 refuses 600 MHz
// (in none of its bands): -1; 1925 MHz: 1. Variant 3 tunes 3000 MHz to its
// limit 2200 MHz and says so: -1.
TEST(RfxdRadio, FrequencyKeyResult) {
  {
    RadioCard r(1);
    Capture o(Stream::Out);
    EXPECT_EQ(qub_setkeyd(r.p(), kPort, KEY_RFFREQ, 600.0), -1);
    EXPECT_EQ(qub_setkeyd(r.p(), kPort, KEY_RFFREQ, 1925.0), 1);
  }
  {
    RadioCard r(3);
    Capture o(Stream::Out);
    EXPECT_EQ(qub_setkeyd(r.p(), kPort, KEY_RFFREQ, 3000.0), -1);
    EXPECT_EQ(qub_setkeyd(r.p(), kPort, KEY_RFFREQ, 1000.0), 1);
    EXPECT_EQ(qub_setkeyd(r.p(), kPort, KEY_RFBW, std::nan("")), -1);
  }
}

} // namespace
