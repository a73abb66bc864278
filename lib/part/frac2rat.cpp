// Continued-fraction convergents of a double.
#include "part/frac2rat.h"

#include <cmath>
#include <limits>

namespace {

// Expands x into continued-fraction terms and stores each convergent as soon as it fits, so a
// return of -1 can still leave an approximation behind.
constexpr int kConvergents = 16;
constexpr double kTolerance = 1e15; // |x - h/g| x this below 1 is close enough

bool fits(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

} // namespace

extern "C" {

int frac2rat(int32_t* num, int32_t* den, double x) {
  if (!num || !den) return -1;
  *num = 0;
  *den = 1;
  if (!std::isfinite(x) || std::fabs(x) >= 2147483648.0) return -1;
  int64_t h1 = 1, h2 = 0, g1 = 0, g2 = 1; // the two convergents before
  double rem = x;
  for (int n = 0; n < kConvergents; ++n) {
    const double whole = std::floor(rem);
    // With the term below 2^31 in size, the products in the next step stay within 64 bits.
    if (std::fabs(whole) >= 2147483648.0) return -1;
    const auto a = int64_t(whole);
    // For 2.5 the terms 2 and 2 give 2/1 and then 5/2.
    const int64_t h = a * h1 + h2, g = a * g1 + g2;
    if (!fits(h) || !fits(g)) return -1;
    *num = int32_t(h);
    *den = int32_t(g);
    if (std::fabs(x - double(h) / double(g)) * kTolerance < 1) return 0;
    const double frac = rem - whole;
    if (frac == 0) return -1;
    rem = 1 / frac;
    h2 = h1, h1 = h, g2 = g1, g1 = g;
  }
  return -1;
}

} // extern "C"
