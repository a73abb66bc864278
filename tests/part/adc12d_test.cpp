// The ADC12D register image and its configuration by sample rate.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "part/adc12d.h"

namespace {

using Image = std::array<uint16_t, qor::part::kAdc12dWords>;

TEST(Adc12d, DefaultsAndConfigurationByRate) {
  const Image reset = {0x2010, 0x2AE0, 0x0000, 0x4000, 0xDF4B, 0x0000, 0x1C20, 0x8140, 0x0000,
                       0x0000, 0x0000, 0x4000, 0x0004, 0x0000, 0x0003, 0x0018, 0x0000};
  struct Case {
    double rate;
    uint16_t word0; // bit 8: the low-rate mode up to 300 MHz
  } cases[] = {{300.0, 0x2110}, {100.0, 0x2110}, {300.1, 0x2010}, {1600.0, 0x2010}};
  for (const Case& c : cases) {
    // A fresh image for each pass keeps bit 8, set for 300.0 and 100.0, from reaching the 300.1
    // and 1600.0 passes.
    Image img{};
    ASSERT_EQ(pt_adc12d_rgc_default(img.data()), 0);
    EXPECT_EQ(img, reset);
    ASSERT_EQ(pt_adc12d_cfg(img.data(), &c.rate), 0);
    Image want = reset;
    // Only word 0 follows the rate. Words 3 and 11 go from 0x4000 to 0x7FFF in each case, and
    // comparing whole images shows that the other words keep their reset values.
    want[0] = c.word0;
    want[3] = 0x7FFF;
    want[11] = 0x7FFF;
    EXPECT_EQ(img, want) << c.rate;
  }
  EXPECT_EQ(pt_adc12d_rgc_default(nullptr), -1);
  EXPECT_EQ(pt_adc12d_cfg(nullptr, &cases[0].rate), -1);
}

} // namespace
