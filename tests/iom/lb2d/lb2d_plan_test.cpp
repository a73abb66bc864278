// The L-band tuner module's gain, filter, divider, power and correction
// plans, against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "iom/lb2d/lb2d_plan.h"

namespace {

// The DAC value falls as gain rises, by int(gain x -43.68 + 4095.5): 74 dB gives int(863.18) =
// 863. Gains outside 0 to 75 dB give -1 and are not limited.
TEST(Lb2dPlan, GainDac) {
  struct {
    int gain, dac;
  } cases[] = {{75, 819}, {0, 4095}, {1, 4051}, {74, 863}, {76, -1}, {-1, -1}, {1 << 30, -1}};
  for (const auto& c : cases) EXPECT_EQ(lb2d_gain_dac(c.gain), c.dac) << c.gain;
}

TEST(Lb2dPlan, FilterCodeAndItsBandwidth) {
  struct {
    int bw, code;
  } cases[] = {
      {80000000, 136},  // (40e6 - 4e6) / 290000 + 12.5
      {1000000, 1},     // half limited to 700 kHz
      {200000000, 253}, // half limited to 74 MHz
      {-5, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(lb2d_bw_code(c.bw), c.code) << c.bw;
  struct {
    // Going back, bandwidth is 2 x (4 MHz + (code - 12) x 290 kHz), held to 0-150 MHz; code 136
    // gives 79.92 MHz, since the forward step dropped the fraction.
    int code, bw;
  } back[] = {{136, 79920000}, {255, 148940000}, {0, 1040000}, {1, 1620000}, {-100, 0}, {1000, 150000000}};
  for (const auto& b : back) EXPECT_EQ(lb2d_bw_of_code(b.code), b.bw) << b.code;
}

// With a 30 MHz reference, 1 GHz / 30 MHz = 33 1/3, so N is 33 and F is int(2^20 / 3) = 349525.
// The dropped fraction leaves the result about 9.5 Hz low.
TEST(Lb2dPlan, Dividers) {
  struct {
    double hz;
    int n, f;
    double actual;
  } cases[] = {
      {1e9, 33, 349525, 999999990.4632568},
      {3e9, 83, 349525, 2499999990.463257}, // limited to 2.5 GHz
      {1.2e9, 40, 0, 1.2e9},
      {100, 20, 0, 600e6}, // limited to 600 MHz
  };
  for (const auto& c : cases) {
    int n = -1, f = -1;
    EXPECT_NEAR(lb2d_freq_plan(c.hz, 30e6, &n, &f), c.actual, 1e-3) << c.hz;
    EXPECT_EQ(n, c.n) << c.hz;
    EXPECT_EQ(f, c.f) << c.hz;
  }
  // A zero, negative or NaN reference must still overwrite both outputs; starting them at -1
  // proves the zeros were written.
  for (double ref : {0.0, -30e6, std::nan("")}) {
    int n = -1, f = -1;
    EXPECT_EQ(lb2d_freq_plan(1e9, ref, &n, &f), 0.0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f, 0);
  }
}

// Readings beyond either end of the table take the end row, -30 or 9 dBm.
TEST(Lb2dPlan, PowerTableNearestRow) {
  struct {
    int value, dbm;
  } cases[] = {{653, 0}, {41, -30}, {0, -30}, {5000, 9}, {700, 1}, {-1 << 30, -30}, {1 << 30, 9}, {1300, 8}};
  for (const auto& c : cases) EXPECT_EQ(lb2d_rfpwr_dbm(c.value), c.dbm) << c.value;
}

// Words are signed 16-bit with 1.0 as 16384, so -1.0 becomes 0xC000.
TEST(Lb2dPlan, CorrectionWords) {
  struct {
    double c;
    uint16_t word;
  } cases[] = {{1.0, 0x4000},  {0.0, 0},       {0.5, 0x2000},
               {-1.0, 0xC000}, {-2.0, 0x8000}, {2.0, 0x7FFF}, // not 0x8000, which the module reads as -2.0
               {1e9, 0x7FFF},  {-1e9, 0x8000}};
  for (const auto& c : cases) {
    uint16_t w = 0x1234;
    EXPECT_EQ(lb2d_ais_word(c.c, &w), 0) << c.c;
    EXPECT_EQ(w, c.word) << c.c;
  }
  // Infinity is refused like NaN, not limited like 1e9, and the output keeps its old value.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    uint16_t w = 0x1234;
    EXPECT_EQ(lb2d_ais_word(bad, &w), -1);
    EXPECT_EQ(w, 0x1234);
  }
}

} // namespace
