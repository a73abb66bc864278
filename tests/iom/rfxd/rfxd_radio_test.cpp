// The RF tuner module's radio tables and the radio chip's word packing.
#include "iom/rfxd/rfxd_radio.h"

#include <gtest/gtest.h>

namespace {

namespace t = qor::iom::rfxd;

// Every field at its widest value, then each field alone: the bit places
// and the inverted bits (filter top bit, VGA lowest bit, field 9's and 11's
// top bits).
TEST(RfxdRadioPart, PackFields) {
  uint8_t f[18] = {};
  uint32_t w1 = 0, w2 = 0;
  t::rfic_pack(f, w1, w2);
  EXPECT_EQ(w1, 0x04020008u);
  EXPECT_EQ(w2, 0x08000000u);
  const uint8_t full[18] = {7, 3, 31, 31, 3, 7, 7, 7, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15};
  t::rfic_pack(full, w1, w2);
  EXPECT_EQ(w1, 0xFFFFFFFFu ^ 0x04020008u);
  EXPECT_EQ(w2, 0xF7FFFFFFu);
  // Bytes wider than their fields are cut to them.
  uint8_t wide[18];
  for (uint8_t& b : wide) b = 0xFF;
  t::rfic_pack(wide, w1, w2);
  EXPECT_EQ(w1, 0xFBFDFFF7u);
  EXPECT_EQ(w2, 0xF7FFFFFFu);
  uint8_t lna[18] = {5};
  t::rfic_pack(lna, w1, w2);
  EXPECT_EQ(w1, 0xA4020008u);
  uint8_t b6[18] = {};
  b6[17] = 9;
  b6[10] = 1;
  t::rfic_pack(b6, w1, w2);
  EXPECT_EQ(w2, 0x18000009u);
}

TEST(RfxdRadioPart, GainRows) {
  struct Case {
    int table, atten;
    int gain[6];
  } cases[] = {{0, 18, {0, 0, 0, 0, 12, 6}}, {1, 30, {0, 0, 6, 12, 6, 6}},  {3, 36, {6, 6, 6, 6, 6, 6}},
               {4, 6, {0, 6, 0, 0, 0, 0}},   {5, 42, {0, 6, 12, 12, 6, 6}}, {2, 66, {24, 6, 12, 12, 6, 6}}};
  for (const Case& c : cases) {
    const t::GainRow r = t::gain_row(c.table, c.atten);
    ASSERT_TRUE(r.found);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.gain[i], c.gain[i]) << c.table << " " << c.atten << " " << i;
  }
  EXPECT_FALSE(t::gain_row(6, 0).found);
  EXPECT_FALSE(t::gain_row(-1, 0).found);
  EXPECT_FALSE(t::gain_row(2, 3).found);
  EXPECT_FALSE(t::gain_row(2, 78).found);
}

// Corners by index and the nearest one to a request; detector codes to
// dBm, the first of equal distances (the higher dBm) winning.
TEST(RfxdRadioPart, CornersAndDetector) {
  struct Case {
    int64_t (*f)(int64_t);
    int64_t in, want;
  } cases[] = {
      {[](int64_t i) { return t::corner(int(i)); }, 0, 23749030},
      {[](int64_t i) { return t::corner(int(i)); }, 31, 63712016},
      {[](int64_t i) { return t::corner(int(i)); }, 32, 0},
      {[](int64_t h) { return int64_t(t::nearest_corner(h)); }, 127424031, 31},
      {[](int64_t h) { return int64_t(t::nearest_corner(h)); }, 127424032, 0},
      {[](int64_t h) { return int64_t(t::nearest_corner(h)); }, -5, 0},
      {[](int64_t h) { return int64_t(t::nearest_corner(h)); }, (61476740 + 63712016) / 2, 30},
      {[](int64_t c) { return int64_t(t::detector_dbm(int(c))); }, 28181, 10},
      {[](int64_t c) { return int64_t(t::detector_dbm(int(c))); }, 16000, -27},
      {[](int64_t c) { return int64_t(t::detector_dbm(int(c))); }, (11011 + 10978 + 1) / 2, -48},
      {[](int64_t c) { return int64_t(t::detector_dbm(int(c))); }, -100000, -49},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f(c.in), c.want) << c.in;
}

TEST(RfxdRadioPart, AgcRows) {
  EXPECT_EQ(t::agc_gain_row(5).atten, 36);
  EXPECT_EQ(t::agc_gain_row(6).lna, 3);
  EXPECT_EQ(t::agc_gain_row(6).atten, 42);
  EXPECT_EQ(t::agc_power_row(8).threshold, -48);
  EXPECT_EQ(t::agc_power_row(15).atten, 12);
}

} // namespace
