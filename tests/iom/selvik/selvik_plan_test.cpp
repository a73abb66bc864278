// The selvik module's pure plans and words: link plans, core words, the DDC
// tuning words, the synthesizer image, the PPS table and the gain law.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>

#include "iom/selvik/selvik_plan.h"
#include "part/frac2rat.h"

namespace {

namespace sp = qor::iom::selvik;

TEST(SelvikPlan, LinkPlans) {
  struct Case {
    int64_t rate;
    double adcrate;
    sp::LmfPlan::Error error;
    int dec, L, M, F, divider, lmx, linksel;
    double adc, lane;
  };
  const Case cases[] = {
      // 62.5 MHz: 48 x 62.5 = 3000; 20 x 62.5 = 1250 is too slow for four
      // lanes of four converters, eight converters give 2500.
      {62500000, 0, sp::LmfPlan::kNone, 48, 4, 8, 8, 96, 96, 0, 3000, 2500},
      // 250 MHz: decimation 12, 5000 Mbps.
      {250000000, 0, sp::LmfPlan::kNone, 12, 4, 4, 4, 48, 48, 0, 3000, 5000},
      // 100 MHz: decimation 30, link clock 50, divider 120 -> 96.
      {100000000, 0, sp::LmfPlan::kNone, 30, 4, 4, 4, 120, 96, 1, 3000, 2000},
      // 1500 MHz: decimation 2; 20 x 1500 = 30000 too fast, 10 x 1500 too,
      // 5 x 1500 = 7500 on eight lanes of two converters.
      {1500000000, 0, sp::LmfPlan::kNone, 2, 8, 2, 1, 32, 32, 0, 3000, 7500},
      // 1 MHz: 48 MHz at most, no decimation reaches 2000.
      {1000000, 0, sp::LmfPlan::kNoRate, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // ADCRATE 30: every lane rate below 1687.
      {1000000, 30, sp::LmfPlan::kNoLmf, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const sp::LmfPlan r = sp::plan_lmf(c.rate, c.adcrate);
    EXPECT_EQ(r.error, c.error) << c.rate;
    if (c.error != sp::LmfPlan::kNone) continue;
    EXPECT_EQ(r.dec(), c.dec) << c.rate;
    EXPECT_EQ(r.L, c.L) << c.rate;
    EXPECT_EQ(r.M, c.M) << c.rate;
    EXPECT_EQ(r.F, c.F) << c.rate;
    EXPECT_EQ(r.divider, c.divider) << c.rate;
    EXPECT_EQ(r.lmx_divider, c.lmx) << c.rate;
    EXPECT_EQ(r.linksel, c.linksel) << c.rate;
    EXPECT_DOUBLE_EQ(r.adc, c.adc) << c.rate;
    EXPECT_DOUBLE_EQ(r.lane, c.lane) << c.rate;
    EXPECT_FALSE(r.inexact);
  }
}

// ADCRATE 3000 and 70 MHz: 3000/40 = 75 misses by 5, 3000/48 = 62.5 by 7
// (-7.5 truncated): 40 wins, 75 MHz met.
TEST(SelvikPlan, FixedAdcRateNearestDecimation) {
  const sp::LmfPlan r = sp::plan_lmf(70000000, 3000);
  EXPECT_EQ(r.error, sp::LmfPlan::kNone);
  EXPECT_EQ(r.dec(), 40);
  EXPECT_EQ(r.index, 1);
  EXPECT_TRUE(r.inexact);
  EXPECT_DOUBLE_EQ(r.met, 75.0);
  EXPECT_EQ(r.shown_rate, 75000000);
  // An exact fit is no warning.
  EXPECT_FALSE(sp::plan_lmf(250000000, 3000).inexact);
}

TEST(SelvikPlan, SysrefAndCoreWords) {
  EXPECT_EQ(sp::sysref_word(8, 4), 0x1F1Fu);
  EXPECT_EQ(sp::sysref_word(4, 4), 0x0F0Fu);
  EXPECT_EQ(sp::sysref_word(2, 8), 0x0303u);
  sp::Link k;
  sp::plan_lmf(250000000, 0).fill(k);
  EXPECT_EQ(sp::jesd_reg37(k), 0x031F0383u);
  EXPECT_EQ(sp::jesd_reg38(k), 0x210F0Fu);
  EXPECT_EQ(sp::jesd_reg48(k), 0x7Fu);
  k.subclass = 1;
  k.HD = 1;
  EXPECT_EQ(sp::jesd_reg38(k), 0x80212F0Fu);
}

TEST(SelvikPlan, ConverterCodes) {
  EXPECT_EQ(sp::ad6688_dec_code(12), 10);
  EXPECT_EQ(sp::ad6688_dec_code(48), 12);
  EXPECT_EQ(sp::ad6688_dec_code(7), 0);
  EXPECT_EQ(sp::ad6688_ddc_code(12), (std::pair<int, int>{5, 0}));
  EXPECT_EQ(sp::ad6688_ddc_code(30), (std::pair<int, int>{7, 0x90}));
  EXPECT_EQ(sp::ad6688_ddc_code(5), (std::pair<int, int>{1, 0}));
  EXPECT_EQ(sp::ad6688_source_bits(1), 3);
  EXPECT_EQ(sp::ad6688_source_bits(2), 2);
  EXPECT_EQ(sp::ad6688_source_bits(4), 0);
  struct Rate {
    double lane;
    int code;
  };
  for (const Rate r : {Rate{1687.4, -1}, Rate{1687.5, 0x50}, Rate{3375, 0x10}, Rate{6749, 0x10}, Rate{6750, 0},
                       Rate{13500, 0x30}, Rate{15500, 0x30}, Rate{15501, -2}, Rate{NAN, -1}})
    EXPECT_EQ(sp::ad6688_rate_code(r.lane), r.code) << r.lane;
  EXPECT_EQ(sp::ad6688_lane_mask(4), 0xF0);
  EXPECT_EQ(sp::ad6688_lane_mask(8), 0);
}

// 625 MHz at 3000: 5/24; FTW trunc(5/24 x 2^48), A = (5 x (2^48 mod 24))
// mod 24 = (5 x 16) mod 24 = 8, B = 24.
TEST(SelvikPlan, DdcWords) {
  int32_t m = 0, n = 0;
  ASSERT_EQ(frac2rat(&m, &n, 625.0 / 3000.0), 0);
  const sp::Ftw w = sp::ddc_words(m, n, 3000);
  EXPECT_EQ(w.ftw, 0x355555555555);
  EXPECT_EQ(w.a, 8);
  EXPECT_EQ(w.b, 24);
  EXPECT_NEAR(w.actual, 625.0, 1e-9);
  // -625: the negative word, A with the dividend's sign.
  const sp::Ftw v = sp::ddc_words(-5, 24, 3000);
  EXPECT_EQ(v.ftw, -0x355555555555);
  EXPECT_EQ(v.a, -8);
}

TEST(SelvikPlan, SynthesizerImage) {
  // 6 GHz: x = 18.75, N = 18, numerator 750000 = 0xB71B0.
  const sp::LmxImage img = sp::lmx2592_program(0, 8, 0, 6e9);
  ASSERT_EQ(img.size(), 43u);
  std::map<int, uint16_t> r(img.begin(), img.end());
  EXPECT_EQ(r[38], 0x24);
  EXPECT_EQ(r[44], 0xB);
  EXPECT_EQ(r[45], 0x71B0);
  EXPECT_EQ(r[41], 0x4240);
  EXPECT_EQ(r[40], 0x000F);
  EXPECT_EQ(r[47], 0x8C0);
  EXPECT_EQ(r[46], 0x21);
  EXPECT_EQ(r[14], 8 << 7 | 8 << 2);
  EXPECT_EQ(img.front().first, 64);
  EXPECT_EQ(img.back(), (std::pair<int, uint16_t>{0, 0x231C}));
  sp::LmxDivider d{};
  ASSERT_TRUE(sp::lmx2592_divider(48, d));
  EXPECT_EQ(d.r35, 0x400);
  EXPECT_EQ(d.r36, 4);
  ASSERT_TRUE(sp::lmx2592_divider(144, d));
  EXPECT_EQ(d.r35bit2, 4);
  EXPECT_FALSE(sp::lmx2592_divider(120, d));
  // A frequency that is no number programs N = 0.
  const sp::LmxImage nan_img = sp::lmx2592_program(0, 8, 0, NAN);
  std::map<int, uint16_t> z(nan_img.begin(), nan_img.end());
  EXPECT_EQ(z[38], 0);
}

TEST(SelvikPlan, TransceiverConfigAndPpsTable) {
  EXPECT_EQ(sp::xcvr_pll_config(120), 8);
  EXPECT_EQ(sp::xcvr_pll_config(48), 3);
  EXPECT_EQ(sp::xcvr_pll_config(144), -1);
  EXPECT_EQ(sp::xcvr_pll_config(50), 0);
  int32_t b = -1;
  EXPECT_TRUE(sp::pps_base(2, 7, b));
  EXPECT_EQ(b, 150);
  EXPECT_TRUE(sp::pps_base(5, 0, b));
  EXPECT_EQ(b, 220);
  EXPECT_TRUE(sp::pps_base(4, 13, b));
  EXPECT_EQ(b, 112);
  for (int code : {0, 6, 7, -1}) {
    EXPECT_FALSE(sp::pps_base(code, 7, b)) << code;
    EXPECT_EQ(b, 0);
  }
}

TEST(SelvikPlan, GainLaw) {
  struct Case {
    int gain;
    bool expert;
    int amp, attn, word, warn;
  };
  const Case cases[] = {
      {-10, false, 17, 31, -10, 0},
      {20, false, 21, 5, 20, 0},
      {40, false, 26, 0, 40, 2},
      {-40, false, -6, 31, -40, 1},
      {-33, false, -6, 31, -33, 0},
      {-5, false, 21, 30, -5, 0},
      {24, false, 21, 1, 24, 0},
      {25, false, 21, 0, 25, 0},
      {30, true, 26, -1, 26, 2},
      {-7, true, -6, -1, -6, 1},
      {INT32_MIN, false, -6, 31, INT32_MIN, 1},
  };
  for (const Case& c : cases) {
    const sp::GainPlan g = sp::gain_law(c.gain, c.expert);
    EXPECT_EQ(g.amp, c.amp) << c.gain;
    EXPECT_EQ(g.attn, c.attn) << c.gain;
    EXPECT_EQ(g.word, c.word) << c.gain;
    EXPECT_EQ(g.warn, c.warn) << c.gain;
  }
}

} // namespace
