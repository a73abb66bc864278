// The RF tuner module's synthesizers on a card opened with the module in
// its configuration string: the words and chip registers the simulated
// module took.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "iom/rfxd/clocks.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rfxd/synth.h"
#include "platform/sim/iom/rfxd/clocks.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/synth.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::Stream;

struct SynCard {
  explicit SynCard(int rev, const std::string& more = ",IOM2=NONE")
      : c(CardDesc::of_type(6, 2),
          qor::test::Opening{.items = "IOM1=RFXD" + std::to_string(rev) + more + ",VERBOSE=0"}),
        m(qor::sim::fit_rfxd(*c.card, 1)),
        s(qor::sim::fit_rfxd_synth(*m)) {}
  QUBSTRUCT* h() { return &c.h; }
  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::Rfxd> m;
  std::shared_ptr<qor::sim::RfxdSynth> s;
};

using Words = std::vector<uint32_t>;

// Variant 1: 1925 MHz lies in rows 0 and 1, the first wins (mode 7, n =
// 19250: 1203 << 5 | 7 << 17 | 2 | 1 << 24); the frequency is stored.
// 600 MHz lies in no band: -1, nothing sent, nothing stored.
TEST(RfxdSynth, Variant1Bands) {
  SynCard k(1);
  EXPECT_EQ(syn1fr(k.h(), 1, 1925), 0);
  EXPECT_EQ(k.s->words, (Words{0xCB000, 0x10E9662, 0xCB040, 0xCB000}));
  EXPECT_DOUBLE_EQ(syn_get_freq(k.h(), 1), 1925);
  k.s->words.clear();
  k.m->writes.clear();
  EXPECT_EQ(syn1fr(k.h(), 1, 600), -1);
  EXPECT_TRUE(k.s->words.empty());
  EXPECT_TRUE(k.m->writes.empty());
  EXPECT_EQ(syn1fr(k.h(), 1, std::numeric_limits<double>::quiet_NaN()), -1);
  EXPECT_TRUE(k.m->writes.empty());
}

// Variant 2: the VCO limits from the counter (model tops 5010, 6000, 7000,
// 8100 MHz, 12.5 MHz a capacitance unit, code 95 = 98 units): halfway
// between a VCO's top and the next one's bottom, truncated.
TEST(RfxdSynth, Variant2LimitsFromTheCounter) {
  SynCard k(2);
  EXPECT_EQ(syn_vco_set_limits(k.h(), 1), 0);
  EXPECT_EQ(rfxd_rdram_s(k.h(), 1, 72), 4892); // (5010 + 3775) / 2
  EXPECT_EQ(rfxd_rdram_s(k.h(), 1, 74), 5887); // (6000 + 5775) / 2
  EXPECT_EQ(rfxd_rdram_s(k.h(), 1, 76), 6937); // (7000 + 6875) / 2
  k.s->top[3] = 7900;                          // below 8000 MHz: the range is not covered
  EXPECT_EQ(syn_vco_set_limits(k.h(), 1), 1);
}

// Variant 2 at 50 MHz: limited to 62.5 (-1, the caller's value kept):
// F = 125, row 5 (divider 31, path 32), VCO 4000 on VCO 0, N = 200, w = 3,
// NI = 72. The calibration's target is gate / period truncated: gate =
// 1 / 10^7 x 4096 s, period = 128 / (4000 x 10^6) s, whose quotient comes
// out just below 12800 in doubles (12799.999999999998): 12799 = 0x31FF. The
// model counts 16032 - 40 x index, so index 80 (12832) is the smallest above
// it: code 22 (index 80: b3 0, b2 2, b1 6).
TEST(RfxdSynth, Variant2TuningAndCalibration) {
  SynCard k(2);
  ASSERT_EQ(syn_vco_set_limits(k.h(), 1), 0);
  k.s->chip_writes.clear();
  double f = 50;
  EXPECT_EQ(syn_set_freq(k.h(), 1, &f), -1);
  EXPECT_EQ(f, 50);
  using CW = std::vector<std::pair<int, int>>;
  const CW first(k.s->chip_writes.begin(), k.s->chip_writes.begin() + 11);
  EXPECT_EQ(first,
            (CW{{14, 0x8F}, {17, 0}, {1, 0x89}, {2, 0}, {3, 72}, {4, 0}, {5, 0}, {6, 0}, {10, 3}, {11, 31}, {12, 32}}));
  EXPECT_EQ(k.s->chip[7], 0x80 | 22);
  EXPECT_EQ(k.s->chip[1], 0x89);
  EXPECT_EQ(k.s->chip[25], 0xFF);
  EXPECT_EQ(k.s->chip[26], 0x31);
  EXPECT_EQ(k.s->chip[27], 0);
  EXPECT_EQ(k.s->chip[11], 31);
  EXPECT_EQ(k.s->chip[12], 32);
  // 4000 MHz: the doubled 8000 takes the top rows (divider 0, path 1,
  // VCO 3).
  f = 4000;
  EXPECT_EQ(syn_set_freq(k.h(), 1, &f), 0);
  EXPECT_EQ((std::vector<int>{k.s->chip[11], k.s->chip[12], k.s->chip[1]}), (std::vector<int>{0, 1, 0xC1}));
}

// With no count above the target in the linear window (the VCO far below
// its target), the calibration keeps the binary search's index: every
// step goes down by the deltas, 48 - 46 = 2.
TEST(RfxdSynth, CalibrationWithoutCountAboveTarget) {
  SynCard k(2);
  k.s->chip[1] = 0x88;
  EXPECT_EQ(synth_cal(k.h(), 1, 7000), 2);
  EXPECT_EQ(k.s->chip[7], 0x80 | synth_cap_code(2));
}

// Capacitor index to code: 12 -> 1, 5 -> 40; outside 0-95 refused.
TEST(RfxdSynth, CapacitorCodes) {
  EXPECT_EQ(synth_cap_code(0), 0);
  EXPECT_EQ(synth_cap_code(12), 1);
  EXPECT_EQ(synth_cap_code(5), 40);
  EXPECT_EQ(synth_cap_code(95), 96 + 16 + 7);
  EXPECT_EQ(synth_cap_code(96), -1);
  EXPECT_EQ(synth_cap_code(-1), -1);
}

// An unknown chip id: the list is not written, the limits and the tuning
// still are.
TEST(RfxdSynth, UnknownChipIdSkipsTheList) {
  SynCard k(2);
  k.s->chip[127] = 7;
  Capture o(Stream::Out);
  EXPECT_EQ(synth_init(k.h(), 1, nullptr), -1);
  EXPECT_TRUE(k.s->chip_writes.empty());
  k.s->chip[127] = 19;
  EXPECT_EQ(synth_init(k.h(), 1, nullptr), 0);
  // Three of the list's registers: 15 := 175, 25 := 122, 49 := 0.
  EXPECT_EQ((std::vector<int>{k.s->chip[15], k.s->chip[25], k.s->chip[49]}), (std::vector<int>{175, 122, 0}));
}

// Variant 3 at 1000 MHz: F = 2000, divider 2, VCO 4000, N = 200, integer
// mode, MOD 1; R4, R3, R2, R1, R0 in that order; register 2 bit 2 set.
TEST(RfxdSynth, Variant3Words) {
  SynCard k(3);
  k.m->regs[2] = 0;
  double f = 1000;
  EXPECT_EQ(syn25fr(k.h(), 1, &f), 0);
  EXPECT_EQ(k.s->words, (Words{0x009A003C, 0x000004B3, 0x020043C2, 0x08008009, 0x00640000}));
  EXPECT_EQ(f, 1000);
  EXPECT_EQ(k.m->regs[2] & 4, 4);
  // 68 MHz: limited to 68.75 (F 137.5, divider 16, VCO 2200: N 110).
  k.s->words.clear();
  f = 68;
  EXPECT_EQ(syn25fr(k.h(), 1, &f), -1);
  EXPECT_EQ(f, 68.75);
  EXPECT_EQ(k.s->words.back(), 110u << 15);
}

// A fraction that rounds to a whole carries into the integer part:
// 2009.99996 MHz gives N = 200.999996, whose fraction rounds to
// 100000/100000; R0 holds INT 201 and FRAC 0, the achieved 2010 MHz. The
// fraction was not 0 before rounding, so the integer-mode bit (R2 bit 8)
// is 0.
TEST(RfxdSynth, Variant3FractionCarries) {
  SynCard k(3);
  double f = 2009.99996;
  EXPECT_EQ(syn25fr(k.h(), 1, &f), 0);
  ASSERT_EQ(k.s->words.size(), 5u);
  EXPECT_EQ(k.s->words[4], 201u << 15);
  EXPECT_EQ(k.s->words[3], 0x08008009u); // MOD 1
  EXPECT_EQ(k.s->words[2], 0x020042C2u); // R2 default, integer-mode bit 0
  EXPECT_EQ(f, 2010);
}

// A fraction too small for the numerator: 1000.00001 MHz gives VCO
// 4000.00004, N = 200.000002, FRAC = 0.2 + 0.5 truncated = 0 (MOD 1), yet the
// fraction was not 0: integer-mode bit 0 (R2 0x020042C2); exactly 1000 MHz
// has fraction 0 and the bit set (0x020043C2).
TEST(RfxdSynth, Variant3IntegerModeFromTheFraction) {
  struct Case {
    double f;
    uint32_t r2;
  };
  for (const Case& c : {Case{1000.00001, 0x020042C2u}, Case{1000, 0x020043C2u}}) {
    SynCard k(3);
    double f = c.f;
    EXPECT_EQ(syn25fr(k.h(), 1, &f), 0);
    ASSERT_EQ(k.s->words.size(), 5u);
    EXPECT_EQ(k.s->words[2], c.r2) << c.f;
    EXPECT_EQ(k.s->words[4], 200u << 15) << c.f;
    EXPECT_EQ(f, 1000);
  }
}

// A reduced modulus of 4095 or less keeps the exact fraction: 1001 MHz,
// VCO 4004, N 200.2 = 200 + 1/5.
TEST(RfxdSynth, Variant3ExactFraction) {
  SynCard k(3);
  double f = 1001;
  EXPECT_EQ(syn25fr(k.h(), 1, &f), 0);
  EXPECT_EQ(k.s->words[4], 200u << 15 | 1u << 3);
  EXPECT_EQ(k.s->words[3], 1u << 27 | 5u << 3 | 0x8001u);
  EXPECT_DOUBLE_EQ(f, 1001);
}

// The shadow is kept per site: a field setter on site 1 writes site 1's
// INT/FRAC after site 2 was tuned elsewhere.
TEST(RfxdSynth, Variant3ShadowPerSite) {
  SynCard k(3, ",IOM2=RFXD3");
  auto m2 = qor::sim::fit_rfxd(*k.c.card, 2);
  auto s2 = qor::sim::fit_rfxd_synth(*m2);
  double f1 = 1000, f2 = 1001;
  syn25fr(k.h(), 1, &f1);
  syn25fr(k.h(), 2, &f2);
  k.s->words.clear();
  EXPECT_EQ(syn25cp(k.h(), 1, 5), 0);
  // R2 charge pump 1 -> 5, then R0 of site 1.
  EXPECT_EQ(k.s->words, (Words{0x02004BC2, 0x00640000}));
  k.s->words.clear();
  syn25phase(k.h(), 1, 0x0ABC0000);
  // R1's phase field (bits 15-26) replaced, bit 15 of 0x8001 with it.
  EXPECT_EQ(k.s->words, (Words{0x08000000u | 0xABCu << 15 | 1u << 3 | 1u, 0x00640000}));
}

// Re-tuning after a reference change (debug window 0x85) with the stored
// frequency; a stored value that is not a number is not re-tuned.
TEST(RfxdSynth, ReferenceChangeRetunesStoredFrequency) {
  SynCard k(1);
  k.m->set_ram_double(32, 1925);
  Capture o(Stream::Out);
  qub_jpmemwr(k.h(), 1, 0x85, 2, 4);
  EXPECT_EQ(k.s->words, (Words{0xCB000, 0x10E9662, 0xCB040, 0xCB000}));
  k.s->words.clear();
  k.m->set_ram_double(32, std::numeric_limits<double>::quiet_NaN());
  qub_jpmemwr(k.h(), 1, 0x85, 2, 4);
  EXPECT_TRUE(k.s->words.empty());
  EXPECT_NE(o.text().find("not re-tuned"), std::string::npos) << o.text();
}

// A stored frequency outside the variant's range is re-tuned as the
// variant's tuning does it: variant 3 at 3000 MHz tunes its limit 2200 MHz
// (F 4400, divider 1, VCO 4400 with the prescaler, N 220 in integer mode:
// R4, R3, R2, R1, R0 = 0x008A003C, 0x4B3, 0x020043C2, 0x08008009, 220 <<
// 15); variant 2 at 10 MHz its limit 62.5 MHz (the words of the 50 MHz
// case above); both give -1.
TEST(RfxdSynth, ReferenceChangeRetunesOutOfRangeToTheLimit) {
  {
    SynCard k(3);
    k.m->set_ram_double(32, 3000);
    Capture o(Stream::Out);
    EXPECT_EQ(synXref(k.h(), 1), -1);
    EXPECT_EQ(k.s->words, (Words{0x008A003C, 0x000004B3, 0x020043C2, 0x08008009, 0x006E0000}));
    k.s->words.clear();
    qub_jpmemwr(k.h(), 1, 0x85, 2, 4); // the reference change of the debug window
    EXPECT_EQ(k.s->words, (Words{0x008A003C, 0x000004B3, 0x020043C2, 0x08008009, 0x006E0000}));
  }
  {
    SynCard k(2);
    ASSERT_EQ(syn_vco_set_limits(k.h(), 1), 0);
    k.s->chip_writes.clear();
    k.m->set_ram_double(32, 10);
    Capture o(Stream::Out);
    EXPECT_EQ(synXref(k.h(), 1), -1);
    using CW = std::vector<std::pair<int, int>>;
    ASSERT_GE(k.s->chip_writes.size(), 11u);
    const CW first(k.s->chip_writes.begin(), k.s->chip_writes.begin() + 11);
    EXPECT_EQ(first,
              (CW{{14, 0x8F}, {17, 0}, {1, 0x89}, {2, 0}, {3, 72}, {4, 0}, {5, 0}, {6, 0}, {10, 3}, {11, 31}, {12, 32}}));
  }
}

// The variant-3 shadow is the card's and site's: a second handle on the
// same card sees the words the first one tuned (1001 MHz: R0 = 200 << 15 |
// 1 << 3), so its charge-pump setter writes R2 (charge pump 1 -> 5) and that
// R0. Another card keeps its own (tuned to 1000 MHz: R0 0x00640000).
TEST(RfxdSynth, Variant3ShadowIsTheCards) {
  const std::string items = "IOM1=RFXD3,IOM2=NONE,VERBOSE=0";
  qor::test::OpenedCard c({{0, CardDesc::of_type(6, 2)}, {1, CardDesc::of_type(6, 2)}},
                          qor::test::Opening{.items = items});
  auto m = qor::sim::fit_rfxd(*c.card, 1);
  auto s = qor::sim::fit_rfxd_synth(*m);
  qor::test::Handle second = qor::test::open_card(c.sim, qor::test::Opening{.items = items});
  ASSERT_TRUE(second);
  qor::test::Handle other = qor::test::open_card(c.sim, qor::test::Opening{.devno = 1, .items = items});
  ASSERT_TRUE(other);
  auto m1 = qor::sim::fit_rfxd(*c.sim.card(1), 1);
  auto s1 = qor::sim::fit_rfxd_synth(*m1);
  double f = 1001, g = 1000;
  ASSERT_EQ(syn25fr(&c.h, 1, &f), 0);
  ASSERT_EQ(syn25fr(other.get(), 1, &g), 0);
  s->words.clear();
  EXPECT_EQ(syn25cp(second.get(), 1, 5), 0);
  EXPECT_EQ(s->words, (Words{0x02004AC2, 0x00640008}));
  s1->words.clear();
  EXPECT_EQ(syn25cp(other.get(), 1, 5), 0);
  EXPECT_EQ(s1->words, (Words{0x02004BC2, 0x00640000}));
}

// Initial tuning by variant: RAM 1000 MHz; variant 1 its 1000 MHz words
// (row 3: n = 20000, mode 2).
TEST(RfxdSynth, InitialTuning) {
  SynCard k(1);
  EXPECT_EQ(synXinit(k.h(), 1), 0);
  EXPECT_DOUBLE_EQ(syn_get_freq(k.h(), 1), 1000);
  EXPECT_EQ(k.s->words, (Words{0xCB000, 1250u << 5 | 2u << 17 | 0x1000000u, 0xCB040, 0xCB000}));
}

// Registers, settings RAM and chip registers of arbitrary bytes: re-tuning
// to the stored frequency, tuning, rates and DAC levels stay bounded (the
// sanitizer builds check the rest). A fixed seed: the same bytes each run.
TEST(RfxdSynth, ArbitraryRegistersStayBounded) {
  std::mt19937 rng(12345);
  auto byte = [&rng] { return uint8_t(rng() & 0xFF); };
  for (int rev = 1; rev <= 3; ++rev) {
    SynCard k(rev);
    auto clocks = qor::sim::fit_rfxd_clocks(*k.m);
    Capture o(Stream::Out);
    for (int round = 0; round < 8; ++round) {
      for (auto& r : k.m->regs) r = byte();
      k.m->regs[7] = 0;
      for (auto& r : k.s->chip) r = byte();
      for (auto& r : clocks->si[0]) r = byte();
      const int r1 = synXref(k.h(), 1);
      EXPECT_TRUE(r1 == 0 || r1 == -1);
      double f = double(int32_t(rng())) / 1000;
      if (rev == 2) syn_set_freq(k.h(), 1, &f);
      if (rev == 3) syn25fr(k.h(), 1, &f);
      EXPECT_EQ(rfxd_rate_set(k.h(), 1, int32_t(rng())), 0);
      EXPECT_LE(dac_setchan(k.h(), 1, int(rng() % 10), double(int32_t(rng())) / 1e6), 1);
      clk25_div(k.h(), 1, double(int32_t(rng())) / 1e4);
    }
  }
}

} // namespace
