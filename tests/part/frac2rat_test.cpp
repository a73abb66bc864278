// Continued-fraction approximations: convergents worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "part/frac2rat.h"

namespace {

TEST(Frac2rat, Convergents) {
  struct {
    double x;
    int result;
    int32_t num, den;
  } cases[] = {
      {0.5, 0, 1, 2},
      {0.75, 0, 3, 4},
      {0.1, 0, 1, 10},
      {3.0, 0, 3, 1},
      {0.0, 0, 0, 1},
      {-0.5, 0, -1, 2},
      // The square root of 2: every term 2; the 16th convergent is still
      // 1.6e-12 away.
      {std::sqrt(2.0), -1, 665857, 470832},
      // The second term, 1e10, does not fit: the first convergent stays.
      {1e-10, -1, 0, 1},
  };
  for (const auto& c : cases) {
    int32_t num = 99, den = 99;
    EXPECT_EQ(frac2rat(&num, &den, c.x), c.result) << c.x;
    EXPECT_EQ(num, c.num) << c.x;
    EXPECT_EQ(den, c.den) << c.x;
  }
}

TEST(Frac2rat, OutOfRangeFails) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   2147483648.0, -3e9, 1e300}) {
    int32_t num = 99, den = 99;
    EXPECT_EQ(frac2rat(&num, &den, x), -1) << x;
    EXPECT_EQ(num, 0) << x;
    EXPECT_EQ(den, 1) << x;
  }
  int32_t n = 0;
  EXPECT_EQ(frac2rat(&n, nullptr, 0.5), -1);
}

} // namespace
