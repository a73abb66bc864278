// The ADF4350 synthesizer image: defaults, divider solutions and the whole
// image of a rate, against words worked out by hand from the defaults.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "part/adf4350.h"
#include "support/messages.h"

namespace {

using Image = std::array<uint32_t, 6>;

// The low three bits of each word are its register number (0x1B02B142 gives 2, 0x00C205FC gives
// 4), so the fields start at bit 3 or above.
constexpr Image kDefaults = {0x04B00000, 0x00004001, 0x1B02B142, 0x00001003, 0x00C205FC, 0x00580005};

// The check is EXPECT, not ASSERT, because a fatal assertion needs a function that returns void.
Image defaults() {
  Image im{};
  EXPECT_EQ(pt_adf4350_rgc_default(im.data()), 0);
  return im;
}

// Takes n bits from bit lo upwards: 0x01900000 with lo 15 and n 16 gives 800. n must stay below
// 32, as a shift by the full width is undefined.
uint32_t bits(uint32_t w, int lo, int n) { return w >> lo & ((1u << n) - 1); }

TEST(Adf4350, Defaults) {
  EXPECT_EQ(defaults(), kDefaults);
  EXPECT_EQ(pt_adf4350_rgc_default(nullptr), -1);
}

// 250 MHz times 16 is 4000 MHz, and 4000 / 5 = 800 leaves no fraction. The solution is exact, so
// no message comes and the rate stays as given.
TEST(Adf4350, TwoHundredFiftyMegahertzFromTen) {
  Image im = defaults();
  double rate = 250, ref = 10;
  int r = -9;
  EXPECT_EQ(
      qor::test::planner_messages([&](char* m, size_t n) { r = pt_adf4350_setrate(im.data(), &rate, &ref, m, n); }),
      "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(rate, 250.0);
  // R 1 (PFD 5 MHz), divider 16 (select 4), N 800, FRAC 0, MOD 3000, band
  // select 160, lock detect for integer mode; the rest as the defaults hold.
  const Image want = {0x01900000, 0x00005DC1, 0x0D006942, 0x00004003, 0x00CA05FC, 0x00580005};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(im[size_t(i)], want[size_t(i)]) << "R" << i;
  EXPECT_EQ(bits(im[2], 14, 10), 1u);
  EXPECT_EQ(bits(im[0], 15, 16), 800u);
  EXPECT_EQ(bits(im[0], 3, 12), 0u);
}

TEST(Adf4350, Solutions) {
  // The divider lifts the rate into 2200 to 4400 MHz (137.5 * 16 = 2200). The reference is divided
  // by 2R to bring the PFD below 32 MHz: 64 takes R 2, since R 1 would give exactly 32, while 63.9
  // keeps R 1. FRAC is the remainder in 3000ths: 4000 / 31.95 = 125.1956, and 0.1956 * 3000 rounds
  // to 587.
  const struct {
    double rate, ref;
    uint32_t r, sel, in, frac, ldf, bandsel;
    double hz;
  } cases[] = {
      {4400, 10, 1, 0, 880, 0, 1, 160, 4400e6},
      {2200, 10, 1, 1, 880, 0, 1, 160, 2200e6}, // not above 2.2 GHz: divider 2
      {1100, 10, 1, 2, 880, 0, 1, 160, 1100e6},
      {550, 10, 1, 3, 880, 0, 1, 160, 550e6},
      {275, 10, 1, 4, 880, 0, 1, 160, 275e6},
      {137.5, 10, 1, 4, 440, 0, 1, 160, 137.5e6},
      {3000.001, 10, 1, 0, 600, 1, 0, 160, (1.0 / 3000 + 600) * 5e6},
      {3004.9995, 10, 1, 0, 601, 0, 1, 160, 3005e6}, // FRAC rounds to the modulus: carried into INT
      {1000, 250, 4, 2, 128, 0, 1, 255, 1000e6},     // PFD 31.25 MHz, band select capped
      {1000, 64, 2, 2, 250, 0, 1, 255, 1000e6},      // PFD 16 MHz
      {1000, 63.9, 1, 2, 125, 587, 0, 255, (587.0 / 3000 + 125) * 31.95e6 / 4},
  };
  for (const auto& c : cases) {
    Image im = defaults();
    // Rate and reference go in as MHz, the solution comes back in Hz.
    EXPECT_NEAR(adf4350_pt_findsoln(im.data(), c.rate, c.ref), c.hz, 1e-3) << c.rate << " " << c.ref;
    EXPECT_EQ(bits(im[2], 14, 10), c.r) << c.rate;
    EXPECT_EQ(bits(im[2], 24, 2), 1u); // divide-by-2 on, doubler off
    EXPECT_EQ(bits(im[4], 20, 3), c.sel) << c.rate;
    EXPECT_EQ(bits(im[0], 15, 16), c.in) << c.rate;
    EXPECT_EQ(bits(im[0], 3, 12), c.frac) << c.rate;
    EXPECT_EQ(bits(im[2], 8, 1), c.ldf) << c.rate;
    EXPECT_EQ(bits(im[4], 12, 8), c.bandsel) << c.rate;
    EXPECT_EQ(bits(im[1], 3, 12), 3000u);
    EXPECT_EQ(bits(im[3], 3, 12), 2048u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(im[size_t(i)] & 7, uint32_t(i));
  }
}

TEST(Adf4350, RateWarningsAndRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The negative actual rates are the solver's error codes scaled from Hz to MHz: -1 for the rate
  // prints as -0.000001, -2 for the reference as -0.000002. The caller's rate then becomes 0. A
  // rate that is met only nearly warns too, but returns 0.
  const struct {
    double rate, ref;
    int ret;
    double stored;
    const char* message;
  } cases[] = {
      {3000.001, 10, 0, (1.0 / 3000 + 600) * 5,
       "WARNING: Desired Sample Rate = 3000.001000, Actual Sample Rate = 3000.001667\n"},
      {250, 5, -1, 0, "WARNING: Desired Sample Rate = 250.000000, Actual Sample Rate = -0.000002\n"},
      {100, 10, -1, 0, "WARNING: Desired Sample Rate = 100.000000, Actual Sample Rate = -0.000001\n"},
      {4400.1, 10, -1, 0, "WARNING: Desired Sample Rate = 4400.100000, Actual Sample Rate = -0.000001\n"},
      {250, 250.5, -1, 0, "WARNING: Desired Sample Rate = 250.000000, Actual Sample Rate = -0.000002\n"},
      {nan, 10, -1, 0, "WARNING: Desired Sample Rate = nan, Actual Sample Rate = -0.000001\n"},
      {250, nan, -1, 0, "WARNING: Desired Sample Rate = 250.000000, Actual Sample Rate = -0.000002\n"},
  };
  for (const auto& c : cases) {
    Image im = defaults();
    double rate = c.rate, ref = c.ref;
    int r = -9;
    const std::string msg =
        qor::test::planner_messages([&](char* m, size_t n) { r = pt_adf4350_setrate(im.data(), &rate, &ref, m, n); });
    EXPECT_EQ(r, c.ret) << c.rate << " " << c.ref;
    EXPECT_EQ(msg, c.message);
    EXPECT_NEAR(rate, c.stored, 1e-9) << c.rate;
    // The output stage is set up whatever the solution.
    EXPECT_EQ(bits(im[4], 3, 2), 3u);
    EXPECT_EQ(bits(im[4], 5, 1), 1u);
    // These two fields hold 6 and 8 in the defaults, so they show that the set-up ran even after a
    // refusal; the two checked before them have their values already.
    EXPECT_EQ(bits(im[2], 26, 3), 3u);
    EXPECT_EQ(bits(im[2], 9, 4), 4u);
  }
  // A rate out of range leaves what the reference wrote, nothing more.
  Image im = defaults();
  // The reference is handled before the rate: R has gone from its default 10 to 1 although the
  // rate is refused.
  EXPECT_EQ(adf4350_pt_findsoln(im.data(), 100, 10), -1);
  EXPECT_EQ(im[0], kDefaults[0]);
  EXPECT_EQ(bits(im[2], 14, 10), 1u);
  EXPECT_EQ(im[4], kDefaults[4]);
  im = defaults();
  // A refused reference ends the work before any field is written.
  EXPECT_EQ(adf4350_pt_findsoln(im.data(), 250, 9.99), -2);
  EXPECT_EQ(im, kDefaults);
  double rate = 250, ref = 10;
  EXPECT_EQ(pt_adf4350_setrate(nullptr, &rate, &ref, nullptr, 0), -1);
  EXPECT_EQ(pt_adf4350_setrate(im.data(), nullptr, &ref, nullptr, 0), -1);
  EXPECT_EQ(adf4350_pt_findsoln(nullptr, 250, 10), -1);
}

} // namespace
