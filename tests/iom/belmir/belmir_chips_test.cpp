// The wideband DAC module's pure plans: the LMX2582 rate plan, the MAX5868
// NCO words, the Nyquist zones, the gain rows and the tables, checked
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "iom/belmir/belmir_tables.h"
#include "part/lmx2582.h"
#include "part/max5868.h"

namespace {

namespace lmx = qor::part::lmx2582;
namespace mx = qor::part::max5868;
namespace bt = qor::iom::belmir;

uint16_t value_of(lmx::Table& t, int addr) { return lmx::find(t, addr)->value; }

TEST(Lmx2582Plan, DividerRangeAndLimits) {
  struct Case {
    int64_t rate;
    int64_t planned;
    int limited;
    bool divider;
    double vco;
  };
  const Case cases[] = {
      {3549999999, 3549999999, 0, true, 7099999998.0},  {3550000000, 3550000000, 0, false, 3550000000.0},
      {1000000000, 1775000000, -1, true, 3550000000.0}, {6000000000, 4960000000, 1, false, 4960000000.0},
      {4960000000, 4960000000, 0, false, 4960000000.0}, {1775000000, 1775000000, 0, true, 3550000000.0},
  };
  for (const Case& c : cases) {
    const lmx::Plan pl = lmx::plan(c.rate);
    EXPECT_EQ(pl.rate, c.planned) << c.rate;
    EXPECT_EQ(pl.limited, c.limited) << c.rate;
    EXPECT_EQ(pl.channel_divider, c.divider) << c.rate;
    EXPECT_EQ(pl.divider, c.divider ? 2 : 1) << c.rate;
    EXPECT_DOUBLE_EQ(pl.vco, c.vco) << c.rate;
  }
}

// 3 GHz: VCO 6 GHz, N = 18.75: I 18, numerator 750000 (0xB71B0).
TEST(Lmx2582Plan, ThreeGigahertzRegisters) {
  const lmx::Plan pl = lmx::plan(3000000000);
  EXPECT_EQ(pl.n_int, 18);
  EXPECT_EQ(pl.num, 750000);
  EXPECT_DOUBLE_EQ(pl.achieved, 3e9);
  lmx::Table t = lmx::base_table();
  lmx::apply(pl, t);
  const std::pair<int, uint16_t> want[] = {{38, 0x24}, {44, 0xB},  {45, 0x71B0}, {31, 0x601}, {35, 0x21B},
                                           {47, 0xC0}, {36, 0x11}, {48, 0x3FC},  {34, 0xC3F0}};
  for (auto [r, v] : want) EXPECT_EQ(value_of(t, r), v) << r;
  // The base table is untouched.
  lmx::Table base = lmx::base_table();
  EXPECT_EQ(value_of(base, 31), 0x401);
  EXPECT_EQ(value_of(base, 38), 0x1E);
}

// A rate the fraction cannot meet: 1e9 / 3 x 10 = 3333333330 Hz with the
// divider: N = 20.8333333125, numerator 833333 after rounding.
TEST(Lmx2582Plan, FractionOfTheFeedbackDivider) {
  const lmx::Plan pl = lmx::plan(3333333330);
  EXPECT_EQ(pl.n_int, 20);
  EXPECT_EQ(pl.num, 833333);
  EXPECT_NE(pl.achieved, 3333333330.0);
  // 3.456 GHz with the divider: VCO 6.912 GHz, N = 21.6.
  const lmx::Plan q = lmx::plan(3456000000);
  EXPECT_EQ(q.n_int, 21);
  EXPECT_EQ(q.num, 600000);
}

TEST(Lmx2582Plan, MixingBits) {
  lmx::Table t = lmx::base_table();
  lmx::set_mix(t, 0);
  EXPECT_EQ(value_of(t, 46), 0x0421);
  EXPECT_EQ(value_of(t, 31), 0x0001);
  lmx::set_mix(t, 1);
  EXPECT_EQ(value_of(t, 46), 0x04A1);
  EXPECT_EQ(value_of(t, 31), 0x0401);
}

TEST(Max5868Tune, Words) {
  // 1 GHz at 4.8 GHz: 2^33 / 4.8 = 1789569706 + 2/3.
  const mx::Tune t = mx::tune(4.8e9, 1e9);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.fcw, 1789569706);
  EXPECT_EQ(t.nfw, 174761); // 2/3 x 262144 - 1 = 174761.67
  EXPECT_EQ(t.dfw, 262141); // 174761 / (2/3) = 262141.5
  EXPECT_NEAR(t.achieved, 1e9, 1e-3);
  mx::RegWrite w[mx::kTuneWrites];
  mx::tune_writes(t, w);
  const int want[][2] = {{2, 0xAA},   {3, 0xAA},   {4, 0xAA},   {5, 0x6A},   {0x60, 0x18}, {107, 0xA9},
                         {108, 0xAA}, {109, 0xF6}, {110, 0xFF}, {111, 0x0F}, {0x60, 0}};
  for (int i = 0; i < mx::kTuneWrites; ++i) {
    EXPECT_EQ(w[i].reg, want[i][0]) << i;
    EXPECT_EQ(w[i].value, want[i][1]) << i;
  }
  // A whole word: no fraction, dfw 0x20000.
  const mx::Tune e = mx::tune(4.8e9, 1.5e9);
  EXPECT_EQ(e.fcw, 0xA0000000ll);
  EXPECT_EQ(e.nfw, 0);
  EXPECT_EQ(e.dfw, 0x20000);
  EXPECT_DOUBLE_EQ(e.achieved, 1.5e9);
}

// The 32-bit word reaches up to half the rate: S/2 itself does not fit.
TEST(Max5868Tune, RefusesWhatTheWordCannotHold) {
  for (double f : {2.4e9, 3e9, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(mx::tune(4.8e9, f).ok) << f;
  EXPECT_FALSE(mx::tune(0, 1e6).ok);
  const mx::Tune t = mx::tune(4.8e9, 2.4e9 - 1);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.fcw, 0xFFFFFFFEll); // (2.4e9 - 1) / 4.8e9 x 2^33 = 2^32 - 1.79
}

// A fraction too small for the 18-bit numerator: numerator 0, denominator 0,
// never a negative numerator divided by the tiny fraction.
TEST(Max5868Tune, FractionBelowTheNumeratorsStep) {
  const mx::Tune t = mx::tune(1.0, 0x1p-108); // word 2^-75: fraction x 2^18 - 1 rounds to -1
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.fcw, 0);
  EXPECT_EQ(t.nfw, 0);
  EXPECT_EQ(t.dfw, 0);
}

TEST(BelmirZones, Edges) {
  struct Case {
    int64_t s;
    double fo;
    int zone;
    double nco;
    bool upper;
  };
  const Case cases[] = {
      {4800000000, 2.4e9, 1, 2.4e9, false},        // exactly S/2 stays in the first zone
      {4800000000, 2.4e9 + 1, 2, 2.4e9 - 1, true}, // just above: |S - fo|
      {4800000000, 4.8e9, 2, 0, true},
      {4800000000, 5e9, 2, 0.2e9, false},
      {4800000000, 7.2e9, 2, 2.4e9, false},        // 3h is still the second zone
      {4800000000, 7.2e9 + 1, 3, 2.4e9 - 1, true}, // |2S - fo|
      {4800000000, 1e10, 3, 0.4e9, false},
      {3000000001, 1500000000.0, 1, 1.5e9, false}, // h = 1500000000 truncated
      {3000000001, 1500000000.5, 2, 1500000000.5, true},
  };
  for (const Case& c : cases) {
    const bt::Zone z = bt::zone(c.s, c.fo);
    EXPECT_EQ(std::tuple(z.zone, z.nco, z.upper), std::tuple(c.zone, c.nco, c.upper)) << c.fo;
  }
}

TEST(BelmirGain, Rows) {
  struct Case {
    int g;
    double mhz;
    int row;
    bool limited;
  };
  const Case cases[] = {
      {0, 1500, 18, false},  // 6.75 + 11.25
      {70, 1500, 63, true},  // 88
      {-30, 1500, 0, false}, // below 0
      {45, 1500, 63, false}, // 63 exactly
      {0, 2450, 23, false},  // u = 1: 2.6 + 3.4 - 1.8 - 2.5 - 0.81 + 11.025 + 11.25 = 23.165
      {0, 550, 15, false},   // u = -1: -2.6 + 3.4 + 1.8 - 2.5 + 0.81 + 2.475 + 11.25 = 14.635
      {2000000000, 1500, 63, true}, {-2000000000, 1500, 0, false},
  };
  for (const Case& c : cases) {
    const bt::GainRow r = bt::gain_row(c.g, c.mhz);
    EXPECT_EQ(r.row, c.row) << c.g << " " << c.mhz;
    EXPECT_EQ(r.limited, c.limited) << c.g;
  }
  EXPECT_NEAR(bt::gain_row(0, 2450).correction, 23.165, 1e-9);
  EXPECT_NEAR(bt::gain_row(0, 550).correction, 14.635, 1e-9);
  // A frequency that is not a number counts as 1500 MHz.
  EXPECT_EQ(bt::gain_row(0, std::nan("")).row, 18);
}

TEST(BelmirGain, Table) {
  const int rows[][3] = {{0, 31, 32},  {5, 31, 27}, {6, 31, 26}, {7, 30, 26},
                         {18, 19, 26}, {37, 0, 26}, {38, 0, 25}, {63, 0, 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(bt::gain_attn_step(r[0]), r[1]) << r[0];
    EXPECT_EQ(bt::gain_vga(r[0]), r[2]) << r[0];
  }
}

TEST(BelmirTables, DelayCorrectionAndDacCodes) {
  // Interpolation, samples (7 has no filter).
  for (auto [n, d] : {std::pair{1, 0}, {2, 12}, {50, 512}, {128, 1331}, {7, 0}}) EXPECT_EQ(bt::delay_correction(n), d);
  const int codes[][3] = {{5, 382, 0x90},  {6, 420, 0xA0},   {8, 496, 0xB0},   {10, 673, 0x00}, {12, 764, 0xC0},
                          {16, 864, 0xD0}, {20, 1137, 0xE0}, {24, 1317, 0xF0}, {4, 288, 0x80},  {7, 288, 0x80}};
  for (const auto& c : codes) {
    EXPECT_EQ(bt::dac_code(c[0]).j, c[1]) << c[0];
    EXPECT_EQ(bt::dac_code(c[0]).code, c[2]) << c[0];
  }
}

TEST(BelmirPolyphase, ImpulseAndDesigns) {
  const auto one = bt::polyphase_filter(1);
  ASSERT_EQ(one.size(), 22u);
  for (size_t i = 0; i < 22; ++i) EXPECT_EQ(one[i], i == 10 ? 65536 : 0) << i;
  EXPECT_EQ(bt::coef_word(65536, 10, 0), 0x29000000u);
  EXPECT_EQ(bt::coef_word(-1, 21, 127), 0x57FFFF7Fu); // -1 << 8 in 18 bits: 0x3FFFF00; 21 << 26; phase 127
  EXPECT_TRUE(bt::polyphase_filter(7).empty());
  EXPECT_TRUE(bt::polyphase_filter(0).empty());
  for (int n : bt::polyphase_interps()) {
    const auto t = bt::polyphase_filter(n);
    ASSERT_EQ(t.size(), size_t(22 * n)) << n;
    // Symmetric, each phase near 65536, every coefficient within 18 bits.
    for (size_t k = 0; k < t.size(); ++k) {
      if (n > 1) {
        EXPECT_EQ(t[k], t[t.size() - 1 - k]) << n << " " << k;
      }
      EXPECT_LT(std::abs(t[k]), 131072) << n;
    }
    for (int j = 0; j < n; ++j) {
      int64_t sum = 0;
      for (int i = 0; i < 22; ++i) sum += t[size_t(i * n + j)];
      if (n > 1) {
        EXPECT_NEAR(double(sum), 65536.0, 65536.0 * 0.02) << n << " phase " << j;
      }
    }
  }
}

} // namespace
