// The STV6111 register image: crystal, synthesizer, charge pump, baseband
// filter and gain fields, checked against values worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "part/stv6111.h"
#include "support/messages.h"

namespace {

using qor::test::planner_messages;
using Image = std::array<uint8_t, qor::part::kStv6111Regs>;

Image defaults() {
  Image img{};
  EXPECT_EQ(pt_stv6111_rgc_default(img.data()), 0);
  return img;
}

TEST(Stv6111, DefaultsAreTheChipsResetImage) {
  const Image want = {0x7C, 0xB1, 0x40, 0xA6, 0xF4, 0x00, 0x00, 0x90, 0x46, 0xBD, 0x91, 0x00, 0x00, 0x00, 0x00, 0x84};
  EXPECT_EQ(defaults(), want);
}

// Register 0 by crystal: the row whose limit is the crystal rounded up.
TEST(Stv6111, CrystalRowsGiveRegisterZero) {
  struct Case {
    double xtal;
    uint8_t reg0; // K code in bits 3-7, divider bit in bit 2
  } cases[] = {{25.0, 10 << 3},     {32.0, 16 << 3 | 4}, {31.0, 16 << 3 | 4}, {25.5, 11 << 3 | 4},
               {26.0, 11 << 3 | 4}, {15.0, 0},           {15.5, 1 << 3},      {24.9, 10 << 3}};
  for (const Case& c : cases) {
    Image img = defaults();
    double rf = 2000.0;
    EXPECT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &rf, c.xtal), 0) << c.xtal;
    EXPECT_EQ(img[0], c.reg0) << c.xtal;
  }
}

TEST(Stv6111, CrystalOutOfRangeLeavesTheImage) {
  for (double xtal : {14.9, 32.1, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
    Image img = defaults();
    double rf = 2000.0;
    EXPECT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &rf, xtal), -1) << xtal;
    EXPECT_EQ(img, defaults()) << xtal;
    EXPECT_EQ(rf, 2000.0);
  }
}

TEST(Stv6111, FrequencyOutOfRangeWritesOnlyTheCrystal) {
  for (double rf : {600.0, 649.8, 2600.2, std::numeric_limits<double>::quiet_NaN()}) {
    Image img = defaults();
    double f = rf;
    EXPECT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &f, 25.0), -2) << rf;
    Image want = defaults();
    want[0] = 10 << 3;
    EXPECT_EQ(img, want) << rf;
  }
}

TEST(Stv6111, IntegerSynthesizerIsReportedExactly) {
  // 2000 MHz from 25 MHz: R 1, P 2, N = 160 exactly.
  Image img = defaults();
  double rf = 2000.0;
  ASSERT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &rf, 25.0), 0);
  EXPECT_EQ(rf, 2000.0);
  EXPECT_EQ(img[3], 0x26);            // DIV4SEL clear above 1300 MHz
  EXPECT_EQ(img[4], 160);             // N bits 0-7
  EXPECT_EQ(img[5], 0x00);            // N bit 8, F bits 0-6
  EXPECT_EQ(img[6], 0x00);            // F bits 7-14
  EXPECT_EQ(img[7], 5 << 5 | 1 << 3); // VCO 4000 MHz: the 4200 MHz row
  EXPECT_EQ(img[8], 0x44);            // integer mode
  EXPECT_EQ(img[9], 0xBC);            // bits 0-1 cleared
}

TEST(Stv6111, FractionalSynthesizerReportsTheHalfStep) {
  // 1000 MHz from 27 MHz: R 2, P 4, N = 296.296..., h 296, F 77672 (0x12F68).
  Image img = defaults();
  double rf = 1000.0;
  ASSERT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &rf, 27.0), 0);
  EXPECT_DOUBLE_EQ(rf, 13.5 * (296 + 77672.5 / 262144.0) / 4);
  EXPECT_NE(rf, 1000.0);
  EXPECT_EQ(img[0], 12 << 3 | 4);
  EXPECT_EQ(img[3], 0xA6);                // DIV4SEL set
  EXPECT_EQ(img[4], 0x28);                // 296 & 0xFF
  EXPECT_EQ(img[5], 0x68 << 1 | 1);       // F bits 0-6, N bit 8
  EXPECT_EQ(img[6], 0x5E);                // F bits 7-14
  EXPECT_EQ(img[7], 5 << 5 | 1 << 3 | 2); // VCO 4000 MHz row, F bits 15-17
  EXPECT_EQ(img[8], 0x46);                // fractional mode
}

TEST(Stv6111, Div4SelectsAtAndBelow1300MHz) {
  Image img = defaults();
  double rf = 1300.0;
  ASSERT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &rf, 25.0), 0);
  EXPECT_EQ(img[3] & 0x80, 0x80);
  EXPECT_EQ(img[4], 208); // N = 1300 x 4 / 25
  img = defaults();
  rf = 1300.1;
  ASSERT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &rf, 25.0), 0);
  EXPECT_EQ(img[3] & 0x80, 0);
  EXPECT_EQ(img[4], 104); // N = 1300.1 x 2 / 25, whole part
}

// The charge pump follows the VCO (frequency set x P): the row of the
// smallest limit that is not below it; above 5200 MHz the top row.
TEST(Stv6111, ChargePumpFollowsTheVco) {
  struct Case {
    double rf;
    int code;
  } cases[] = {{650, 0},  {700, 1},  {900, 4},  {1300, 7}, {1300.1, 0}, {1600, 2},
               {1700, 4}, {2000, 5}, {2300, 6}, {2600, 7}, {2600.1, 7}};
  for (const Case& c : cases) {
    Image img = defaults();
    double rf = c.rf;
    ASSERT_EQ(pt_stv6111_rgc_rffreq_(img.data(), &rf, 25.0), 0) << c.rf;
    EXPECT_EQ(img[7] >> 5, c.code) << c.rf;
    EXPECT_EQ(img[7] & 0x18, 1 << 3) << c.rf;
  }
}

TEST(Stv6111, BandwidthFieldsAndTheBandwidthSet) {
  struct Case {
    double bw, back;
    uint8_t reg8, reg1;
  } cases[] = {
      {36, 36, 12 << 2 | 2, 0xB1},
      {10, 12, 0 << 2 | 2, 0xB1},
      {140, 138, 44 << 2 | 2, 0xBB},
      {126, 126, 57 << 2 | 2, 0xB1},
      {128, 128, 44 << 2 | 2, 0xBB},
      {-4, 12, 0 << 2 | 2, 0xB1},
      {std::numeric_limits<double>::quiet_NaN(), 12, 0 << 2 | 2, 0xB1},
  };
  for (const Case& c : cases) {
    Image img = defaults();
    double bw = c.bw;
    pt_stv6111_rgc_rfbw_(img.data(), &bw);
    EXPECT_EQ(bw, c.back) << c.bw;
    EXPECT_EQ(img[8], c.reg8) << c.bw;
    EXPECT_EQ(img[1], c.reg1) << c.bw;
  }
}

TEST(Stv6111, GainStepsRangeAndCode) {
  struct Case {
    double gain;
    int step, range, code;
    bool warns;
  } cases[] = {
      {20, 0, 1, 9, false},  {50, 0, 0, 31, false}, {-10, 3, 1, 0, true},
      {13, 1, 1, 8, false},  {7, 2, 1, 8, false},   {5, 3, 1, 13, false},
      {45, 0, 0, 26, false}, {80, 0, 0, 31, true},  {std::numeric_limits<double>::quiet_NaN(), 3, 1, 0, true},
  };
  for (const Case& c : cases) {
    Image img = defaults();
    double g = c.gain;
    int step = -1;
    const std::string out =
        planner_messages([&](char* m, size_t n) { EXPECT_EQ(pt_stv6111_rgc_rfgain_(img.data(), &g, &step, m, n), 0); });
    EXPECT_EQ(step, c.step) << c.gain;
    EXPECT_EQ(img[1], 0xC1) << c.gain; // bits 6-7 := 3, bits 4-5 := 0
    EXPECT_EQ(img[2], 0x40 | c.range << 7 | c.code) << c.gain;
    EXPECT_EQ(out, c.warns ? "WARNING: Requested RF Gain outside allowed bounds. " : "") << c.gain;
  }
}

TEST(Stv6111, MissingArgumentsAreRefused) {
  Image img = defaults();
  double v = 1000;
  int step = 0;
  EXPECT_EQ(pt_stv6111_rgc_default(nullptr), -1);
  EXPECT_EQ(pt_stv6111_rgc_rffreq_(nullptr, &v, 25), -1);
  EXPECT_EQ(pt_stv6111_rgc_rffreq_(img.data(), nullptr, 25), -1);
  EXPECT_EQ(pt_stv6111_rgc_rfgain_(img.data(), nullptr, &step, nullptr, 0), -1);
  EXPECT_EQ(pt_stv6111_rgc_rfgain_(img.data(), &v, nullptr, nullptr, 0), -1);
  pt_stv6111_rgc_rfbw_(img.data(), nullptr);
  EXPECT_EQ(img, defaults());
}

} // namespace
