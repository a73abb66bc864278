// Divider planner of the IOC clock synthesizer.
#include "part/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qor::part {

namespace {

// Range code of a doubled rate f (Hz): 0 below 42.5 MHz, else 1 plus the
// number of limits not above f.
int range_code(float f) {
  static const float kLimits[] = {47.5e6f, 53.5e6f, 58.5e6f, 62.5e6f,  68.5e6f,  69.0e6f, 82.0e6f,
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
  for (int q = kSynthMinQ; q <= kSynthMaxQ; ++q) {
    const float step = ref / float(q);
    if (!(step > 200e3f && step < 1e6f)) continue;
    const float ideal = f * float(q) / (2.0f * ref);
    const int mid = ideal > float(kSynthMaxP + 2) ? kSynthMaxP + 2 : int(ideal);
    const int lo = std::max(kSynthMinP, std::min(mid - 2, kSynthMaxP));
    const int hi = std::min(kSynthMaxP, std::max(mid + 2, kSynthMinP));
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
  s.word = w << 10 | kSynthMark;
  return s;
}

} // namespace qor::part
