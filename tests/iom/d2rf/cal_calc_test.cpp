// The computations behind the transceiver's calibrations: filter tunes,
// TIA codes, the transmit secondary filter and the forty ADC bytes, with
// values worked out by hand from the chip's rules.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "iom/d2rf/cal.h"
#include "iom/d2rf/d2rf.h"

namespace {

namespace d = qor::iom::d2rf;

// Receive tune from a 1.28 GHz baseband PLL: e = (c / 10000) * 126906,
// divider = ceil(B / e) at most 511; whole MHz and the rest in 128ths.
TEST(D2rfCalCalc, ReceiveFilterCodes) {
  struct Case {
    int h;
    double B;
    uint32_t divider, mhz, frac;
  } cases[] = {
      {10000000, 1.28e9, 11, 10, 0}, // e = 126,906,000: 10.09 -> 11
      {100000, 1.28e9, 505, 0, 26},  // raised to 200 kHz: e = 2,538,120: 504.3; 25.6 + 0.5 -> 26
      {30000000, 1.28e9, 4, 28, 0},  // cut to 28 MHz: e = 355,336,800: 3.6
      {200000, 1.43e9, 511, 0, 26},  // 563.4, limited to 511
      {1500000, 1.28e9, 68, 1, 64},  // e = 150 * 126906 = 19,035,900: 67.2; 0.5 MHz = 64/128
  };
  for (const auto& k : cases) {
    const d::RxFilterCodes c = d::rx_filter_codes(k.h, k.B);
    EXPECT_EQ(c.divider, k.divider) << k.h;
    EXPECT_EQ(c.mhz, k.mhz) << k.h;
    EXPECT_EQ(c.frac, k.frac) << k.h;
  }
}

// Transmit tune: c limited to 625 kHz ... 32 MHz, e = (c / 10000) * 145036.
TEST(D2rfCalCalc, TransmitFilterDivider) {
  EXPECT_EQ(d::tx_filter_divider(30000000, 1.28e9), 3u); // stays 30 MHz: e = 435,108,000: 2.94
  EXPECT_EQ(d::tx_filter_divider(100000, 1.28e9), 143u); // raised to 625 kHz: e = 8,992,232: 142.3
  EXPECT_EQ(d::tx_filter_divider(40000000, 1.28e9), 3u); // cut to 32 MHz: e = 464,115,200: 2.76
}

TEST(D2rfCalCalc, TiaCodes) {
  struct Case {
    int h;
    uint32_t cap, sel, k1, k2;
  } cases[] = {
      {10000000, 2920, 0x60, 63, 0},   // (2920 - 380) / 40
      {10000000, 2921, 0x60, 0x40, 8}, // (2921 - 240) / 320
      {3000000, 1000, 0xE0, 15, 0},    {3000001, 1000, 0x60, 15, 0},
      {10000001, 1000, 0x20, 15, 0},   {10000000, 50000, 0x60, 0x40, 127}, // 155, limited
      {10000000, 100, 0x60, 0, 0},                                         // below 380: no negative code
  };
  for (const auto& k : cases) {
    const d::TiaCodes t = d::tia_codes(k.h, k.cap);
    EXPECT_EQ(t.sel, k.sel) << k.cap;
    EXPECT_EQ(t.k1, k.k1) << k.cap;
    EXPECT_EQ(t.k2, k.k2) << k.cap;
  }
  // ((6 * 160 + 140 + 0) * 1 * 18300) / 6250 = 3220.8; only bits 0-2 of the third register count.
  EXPECT_EQ(d::tia_cap(6, 0, 1), 3220u);
  EXPECT_EQ(d::tia_cap(6, 0, 0x0A), 6441u);
  EXPECT_EQ(d::tia_cap(6, 0, 8), 0u);
}

// value = (500,000,000 + e / 2) / e - 12 with e = (b / 10000) * s * 15708,
// for s = 1, 2, 4, 8 until it is below 64.
TEST(D2rfCalCalc, TransmitSecondaryFilter) {
  struct Case {
    int h;
    uint32_t sel, scale, value;
  } cases[] = {
      {10000000, 0x56, 12, 20}, // e = 15,708,000: 32 - 12
      {20000000, 0x57, 12, 4},  // e = 31,416,000: 16 - 12
      {30000000, 0x57, 12, 4},  // cut to 20 MHz
      {4500000, 0x59, 12, 59},  // e = 7,068,600: 71 - 12
      {1000000, 0x59, 1, 28},   // s = 8: e = 12,566,400: 40 - 12
      {100000, 0x59, 1, 63},    // raised to 530 kHz; s = 8: e = 6,660,192: 75 - 12
  };
  for (const auto& k : cases) {
    const d::TxFilter2Codes t = d::tx_filter2_codes(k.h);
    EXPECT_EQ(t.sel, k.sel) << k.h;
    EXPECT_EQ(t.scale, k.scale) << k.h;
    EXPECT_EQ(t.value, k.value) << k.h;
  }
}

TEST(D2rfCalCalc, IntegerSquareRoot) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},
                                                 {1, 1},
                                                 {2, 1},
                                                 {3, 1},
                                                 {4, 2},
                                                 {15, 3},
                                                 {16, 4},
                                                 {999999, 999},
                                                 {1000000, 1000},
                                                 {1623626, 1274},
                                                 {0xFFFFFFFFu, 65535}};
  for (const auto& [x, r] : cases) EXPECT_EQ(int_sqrt(x), r) << x;
}

// The ADC bytes for two set-ups, the intermediate figures worked out by
// hand:
//  - B 1.28 GHz, ADC clock 640 MHz, divider 11, TIA reads 6, 0, 1:
//    bw 9,169,277, k 1100, inv_rc 1,623,626, sq 1274, inv_clk 1000, t 1000,
//    m 1,000,000, sm 1000, sm4 1000;
//  - B 983.04 MHz, ADC clock 61.44 MHz, divider 3, TIA reads 6, 2, 1:
//    bw 25,820,686 (the wide branch), k 1120, inv_rc 5,018,373, sq 2240,
//    inv_clk 10417, t 1032, m 96000, sm 309, sm4 619.
TEST(D2rfCalCalc, AdcBytes) {
  struct Case {
    uint64_t B, a;
    d::AdcReads in;
    // d7 d8 d9 d10 d11 d12 d13 d14 d15 d16 d18 d19 d21 d22 d25 d26 d27 d33 d34
    std::array<int, 19> v;
  } cases[] = {
      {1280000000,
       640000000,
       {6, 0, 1, 11, 0},
       {124, 19, 77, 97, 15, 101, 14, 0, 127, 127, 95, 95, 98, 98, 191, 63, 32, 63, 64}},
      {983040000,
       61440000,
       {6, 2, 1, 3, 0},
       {110, 57, 84, 106, 57, 110, 55, 21, 113, 116, 103, 106, 107, 110, 134, 10, 9, 19, 19}},
  };
  const int at[19] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 21, 22, 25, 26, 27, 33, 34};
  for (const auto& k : cases) {
    std::array<uint8_t, 40> out{};
    std::string why;
    ASSERT_TRUE(d::adc_bytes(k.B, k.a, k.in, out, why)) << why;
    for (int i = 0; i < 19; ++i) EXPECT_EQ(out[size_t(at[i])], k.v[size_t(i)]) << "d" << at[i] << " of " << k.a;
    // The fixed bytes and the copies.
    const std::pair<int, int> fixed[] = {{0, 0},     {1, 0},     {2, 0},     {3, 0x24},  {4, 0x24}, {5, 0}, {6, 0},
                                         {24, 0x2E}, {35, 0x40}, {36, 0x40}, {37, 0x2C}, {38, 0},   {39, 0}};
    for (const auto& [i, v] : fixed) EXPECT_EQ(out[size_t(i)], v) << "d" << i;
    EXPECT_EQ(out[17], out[15]);
    EXPECT_EQ(out[20], out[18]);
    EXPECT_EQ(out[23], out[21]);
    for (int i : {28, 31}) EXPECT_EQ(out[size_t(i)], out[25]);
    for (int i : {29, 32}) EXPECT_EQ(out[size_t(i)], out[26]);
    EXPECT_EQ(out[30], out[27]);
  }
}

// What the chip gives that cannot make the bytes: refused, nothing divided
// by zero.
TEST(D2rfCalCalc, AdcBytesRefused) {
  struct Case {
    uint64_t a;
    d::AdcReads in;
    const char* why;
  } cases[] = {
      {499, {6, 0, 1, 11, 0}, "ADC clock"},     {0, {6, 0, 1, 11, 0}, "ADC clock"},
      {640000000, {6, 0, 1, 0, 0}, "divider"},  {640000000, {6, 0, 0, 11, 0}, "TIA product"},
      {640000000, {255, 255, 255, 1, 0}, "RC"}, // the figure passes 32 bits
  };
  for (const auto& k : cases) {
    std::array<uint8_t, 40> out{};
    std::string why;
    EXPECT_FALSE(d::adc_bytes(1280000000, k.a, k.in, out, why)) << k.why;
    EXPECT_NE(why.find(k.why), std::string::npos) << why;
  }
  // 500 Hz is the least clock taken; bit 8 of the divider counts.
  std::array<uint8_t, 40> out{};
  std::string why;
  EXPECT_TRUE(d::adc_bytes(1280000000, 500, {6, 0, 1, 0, 1}, out, why)) << why;
}

TEST(D2rfCalCalc, QuadratureBandAndGainIndex) {
  EXPECT_EQ(d::quad_band(1299.9), 0);
  EXPECT_EQ(d::quad_band(1300), 1);
  EXPECT_EQ(d::quad_band(3999), 1);
  EXPECT_EQ(d::quad_band(4000), 2);
  // Band 0: entry 34 (24 20 20); bands 1 and 2: entry 37 (44 20 20 and 24 20 20).
  EXPECT_EQ(d::quad_gain_index(0), 34);
  EXPECT_EQ(d::quad_gain_index(1), 37);
  EXPECT_EQ(d::quad_gain_index(2), 37);
}

} // namespace
