// The MAX5868 NCO words.
#include "part/max5868.h"

#include <algorithm>
#include <cmath>

namespace qor::part::max5868 {

namespace {
// Scales f / s to a 33-bit phase step, splits it into a whole word and a numerator over a
// denominator for the remainder, then packs the three into register bytes. tune_writes does not
// look at ok, so the caller has to.
constexpr double kWordScale = 8589934592.0; // 2^33
constexpr double kFracScale = 262144.0;     // 2^18
constexpr int64_t kDfwWhole = 0x20000;
} // namespace

Tune tune(double s, double f) {
  Tune t;
  if (!(s > 0) || !std::isfinite(s) || !std::isfinite(f) || f < 0 || f >= s / 2) return t;
  t.fcw_full = f / s * kWordScale;
  t.fcw = int64_t(t.fcw_full);
  if (t.fcw > 0xFFFFFFFFll) return Tune{};
  t.rem = t.fcw_full - double(t.fcw);
  if (t.rem > 0) {
    // rem * 2^18 - 1 lies in (-1, 2^18 - 1): truncation gives 0 below 1,
    // except that a remainder under 2^-71 rounds the sum to -1 exactly.
    t.nfw = std::max<int64_t>(0, int64_t(t.rem * kFracScale - 1));
    // The denominator follows from the truncated numerator, which keeps the ratio close to rem:
    // rem 0.5 gives nfw 131071 and dfw 262142.
    t.dfw = int64_t(double(t.nfw) / t.rem);
  } else {
    t.nfw = 0;
    t.dfw = kDfwWhole;
  }
  t.achieved = (t.dfw != 0 ? double(t.nfw) / double(t.dfw) : 0.0) + double(t.fcw);
  t.achieved = t.achieved * s / kWordScale;
  t.ok = true;
  return t;
}

void tune_writes(const Tune& t, RegWrite (&out)[kTuneWrites]) {
  const uint64_t w = uint64_t(t.fcw), n = uint64_t(t.nfw), d = uint64_t(t.dfw);
  int i = 0;
  for (int b = 0; b < 4; ++b) out[i++] = {2 + b, int((w >> (8 * b)) & 0xFF)};
  out[i++] = {0x60, 0x18};
  out[i++] = {107, int(n & 0xFF)};
  out[i++] = {108, int((n >> 8) & 0xFF)};
  // Register 109 is shared: the low six bits of dfw sit above bits 16 and 17 of nfw.
  out[i++] = {109, int(((d << 2) & 0xFF) | ((n >> 16) & 0x3))};
  out[i++] = {110, int((d >> 6) & 0xFF)};
  out[i++] = {111, int((d >> 14) & 0x1F)};
  out[i] = {0x60, 0};
}

} // namespace qor::part::max5868
