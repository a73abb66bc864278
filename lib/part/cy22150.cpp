// Divider planner of the CY22150 clock chip.
#include "part/cy22150.h"

#include <cmath>

namespace qor::part {

int64_t cy_out(double ref, int P, int q, int post) { return int64_t(std::trunc(double(P) * (ref / q) / post)); }

CyPlan plan_cy22150(double ref, int64_t rate) {
  CyPlan c;
  if (rate <= 0) return c;
  int64_t post = kCyPostRange / rate;
  post = post > kCyPostMax ? kCyPostMax : post < kCyPostMin ? kCyPostMin : post;
  c.post = int(post);
  constexpr int kPMin = 8, kPMax = 2 * kCyMaxPb + 9; // P = 2 pb + 8 + po covers 8 .. 2055 in search order
  int64_t best = rate;
  for (int q = kCyMinQ; q <= kCyMaxQ; ++q) {
    auto out = [&](int P) { return cy_out(ref, P, q, c.post); };
    // First P whose output reaches v (kPMax + 1: none); the output never falls as P grows.
    auto first_at_least = [&](int64_t v) {
      int lo = kPMin, hi = kPMax + 1;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (out(mid) >= v) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    };
    const int up = first_at_least(rate);
    int P = -1;
    int64_t err = 0;
    if (up > kPMin) { // the best output below the rate, at its first P
      const int64_t below = out(up - 1);
      P = first_at_least(below);
      err = rate - below;
    }
    if (up <= kPMax && (P < 0 || out(up) - rate < err)) {
      P = up;
      err = out(up) - rate;
    }
    if (P >= 0 && err < best) {
      best = err;
      c.ok = true;
      c.q = q;
      c.pb = (P - kPMin) / 2;
      c.po = (P - kPMin) % 2;
      c.actual = out(P);
    }
  }
  if (c.ok) c.word = uint32_t(c.post) << 24 | uint32_t(c.q - 2) << 16 | uint32_t(c.po) << 15 | uint32_t(c.pb);
  return c;
}

} // namespace qor::part
