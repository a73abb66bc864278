// FPGA tuner register image of the wideband ADC module.
#include "iom/rovald/ptfd.h"

#include <cmath>
#include <cstdint>

#include "part/chipimage.h"
#include "part/msgf.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int32_t kHalfFraction = 0x3FFFFFFF; // a half in units of 2^-31
constexpr double kFullScale = 32767.0;

// The whole part of x as the fixed-point pair holds it (0 when out of range).
int32_t whole(double x) {
  udb_value v;
  v.f64 = x;
  return udb_f64_to_i32wf(&v) == 0 ? v.i32[0] : 0;
}

} // namespace

namespace qor::iom::rovald {

bool ptfd_reachable(double rate, double freq) {
  udb_value k;
  k.f64 = freq / rate * 256.0;
  return udb_f64_to_i32wf(&k) == 0;
}

} // namespace qor::iom::rovald

extern "C" {

int pt_ptfd_rgc_default(int32_t* image) {
  if (image == nullptr) return -1;
  for (int i = 0; i < qor::iom::rovald::kPtfdWords; ++i) image[i] = 0;
  return 0;
}

int pt_ptfd_tune(int32_t* image, const double* rate, double* freq, char* msg, size_t size) {
  if (image == nullptr || rate == nullptr || freq == nullptr) return -1;
  const double r = *rate, f = *freq;
  // Steps of rate/256, rounded to the nearest with halves away from zero.
  if (!qor::iom::rovald::ptfd_reachable(r, f)) {
    qor::part::msgf(msg, size, "ROVALD TUNE - Requested %f, cannot tune at sample rate %f\n", f, r);
    return -1;
  }
  udb_value k;
  k.f64 = f / r * 256.0;
  udb_f64_to_i32wf(&k);
  int32_t steps = k.i32[0];
  if (k.i32[1] > kHalfFraction && steps < INT32_MAX) ++steps;
  else if (k.i32[1] < -kHalfFraction && steps > -INT32_MAX) --steps;
  const double got = r * steps / 256.0;
  *freq = got;
  if (got != f) qor::part::msgf(msg, size, "ROVALD TUNE - Requested %f, got %f, at sample rate %f\n", f, got, r);
  udb_value g;
  g.f64 = got;
  udb_f64_to_i32wf(&g);
  image[2] = g.i32[0];
  image[3] = g.i32[1];
  for (int j = 0; j < qor::iom::rovald::kPtfdLoEntries; ++j) {
    const double phase = double(j) * steps * kTwoPi / 256.0;
    const uint32_t s = uint32_t(whole(kFullScale * std::sin(phase)));
    const uint32_t c = uint32_t(whole(kFullScale * std::cos(phase)));
    image[qor::iom::rovald::kPtfdLoBase + j] = int32_t((s & 0xFFFF) | c << 16);
  }
  return 0;
}

} // extern "C"
