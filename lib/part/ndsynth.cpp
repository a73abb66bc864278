// The N/D planner: for each N the error, as computed, falls and then rises
// with D (the quotient N / D only falls as D grows, and every step of the
// computation keeps that order), so the best D of an N lies where the
// product crosses the rate, and the first D with that error is found by
// halving on the falling side.
#include "part/ndsynth.h"

namespace qor::part {
namespace {

// The product of the candidate as computed inside the error.
double product(int64_t ref, int n, int d) { return (double(n) / double(d)) * double(ref); }

// The smallest D in [lo, hi] whose product is at most the rate (hi + 1 when none).
int first_below(int64_t rate, int64_t ref, int n, int lo, int hi) {
  const double r = double(rate);
  int a = lo, b = hi + 1;
  while (a < b) {
    const int m = a + (b - a) / 2;
    if (product(ref, n, m) <= r) b = m;
    else a = m + 1;
  }
  return a;
}

// The smallest D in [lo, hi] (the falling side) whose error is at most e.
int first_within(int64_t rate, int64_t ref, int n, int lo, int hi, int64_t e) {
  int a = lo, b = hi;
  while (a < b) {
    const int m = a + (b - a) / 2;
    if (nd_error(rate, ref, n, m) <= e) b = m;
    else a = m + 1;
  }
  return a;
}

} // namespace

NdPlan plan_nd(int64_t rate, int64_t ref, int limit) {
  NdPlan best;
  if (ref <= 0) return best;
  for (int n = 1; n < limit; ++n) {
    const int cross = first_below(rate, ref, n, kNdMinD, kNdMaxD);
    int d = 0;
    int64_t e = -1;
    if (cross > kNdMinD) {
      // The falling side's last error is its least; its first D with it.
      e = nd_error(rate, ref, n, cross - 1);
      d = first_within(rate, ref, n, kNdMinD, cross - 1, e);
    }
    if (cross <= kNdMaxD) {
      const int64_t er = nd_error(rate, ref, n, cross);
      if (e < 0 || er < e) {
        e = er;
        d = cross;
      }
    }
    if (best.error < 0 || e < best.error) {
      best = {n, d, e};
      if (e == 0) break;
    }
  }
  return best;
}

} // namespace qor::part
