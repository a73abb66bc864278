// Divider planners of the IOC clock sources.
#include "pm/clockplan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hw/iocclk.h"

namespace hw = qor::hw;

namespace qor::pm {

namespace {

// Range code of a doubled rate f (Hz): 0 below 42.5 MHz, else 1 plus the
// number of limits not above f.
int range_code(float f) {
  static const float kLimits[] = {47.5e6f, 53.5e6f, 58.5e6f, 62.5e6f, 68.5e6f, 69.0e6f, 82.0e6f,
                                  87.0e6f, 92.0e6f, 92.1e6f, 105.0e6f, 115.0e6f, 120.0e6f};
  if (f < 42.5e6f) return 0;
  int v = 1;
  for (float l : kLimits)
    if (l <= f) ++v;
  return v;
}

} // namespace

SynthPlan plan_synth(float ref, int32_t rate) {
  SynthPlan s;
  if (rate <= 0 || rate >= 120000000 || !(ref > 0)) return s;
  float f = float(rate);
  while (f < 40e6f) {
    f *= 2;
    ++s.doublings;
  }
  s.range = range_code(f);
  // For each reference divider the best feedback divider lies next to
  // f * q / (2 ref); the output grows with p, so its neighbours decide.
  float best = 1e6f;
  for (int q = hw::kSynthMinQ; q <= hw::kSynthMaxQ; ++q) {
    const float step = ref / float(q);
    if (!(step > 200e3f && step < 1e6f)) continue;
    const float ideal = f * float(q) / (2.0f * ref);
    const int mid = ideal > float(hw::kSynthMaxP + 2) ? hw::kSynthMaxP + 2 : int(ideal);
    const int lo = std::max(hw::kSynthMinP, std::min(mid - 2, hw::kSynthMaxP));
    const int hi = std::min(hw::kSynthMaxP, std::max(mid + 2, hw::kSynthMinP));
    for (int p = lo; p <= hi; ++p) {
      const float e = synth_out(ref, p, q) - f;
      const float a = std::fabs(e);
      // The full search runs p outside q: among equal errors the smaller p,
      // then the smaller q comes first.
      if (a < best || (s.ok && a == best && (p < s.p || (p == s.p && q < s.q)))) {
        best = a;
        s.ok = true;
        s.p = p;
        s.q = q;
        s.error = e;
      }
    }
  }
  if (!s.ok) return s;
  const float ppm = s.error * 1e6f / f;
  s.actual = int32_t(std::trunc((ppm * 1e-6f + 1.0f) * float(rate)));
  const uint32_t w = uint32_t(s.doublings) << 7 | uint32_t(s.range) << 18 | (uint32_t(s.q - 2) & 0x7F) |
                     (uint32_t(s.p - 3) & 0x7F) << 11;
  s.word = w << 10 | hw::kSynthMark;
  return s;
}

int64_t cy_out(double ref, int P, int q, int post) { return int64_t(std::trunc(double(P) * (ref / q) / post)); }

CyPlan plan_cy22150(double ref, int64_t rate) {
  CyPlan c;
  if (rate <= 0) return c;
  int64_t post = hw::kCyPostRange / rate;
  post = post > hw::kCyPostMax ? hw::kCyPostMax : post < hw::kCyPostMin ? hw::kCyPostMin : post;
  c.post = int(post);
  constexpr int kPMin = 8, kPMax = 2 * hw::kCyMaxPb + 9;  // P = 2 pb + 8 + po covers 8 .. 2055 in search order
  int64_t best = rate;
  for (int q = hw::kCyMinQ; q <= hw::kCyMaxQ; ++q) {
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
    if (up > kPMin) {  // the best output below the rate, at its first P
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

} // namespace qor::pm
