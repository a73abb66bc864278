// Time-code insertion: serial frames written into bit 0 of 16-bit output
// samples, one frame per millisecond.
#include "qub.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "datapath/tcframe.h"

extern "C" int qub_tc_insert(QUBSTRUCT* p, int16_t* samples, int n, double period, int32_t soy, double fsoy) {
  using namespace qor::datapath::tc;
  if (samples == nullptr || n <= 0 || !(period > 0.0) || !std::isfinite(period) || !std::isfinite(fsoy)) return -1;
  const bool trace = p != nullptr && (p->verbose & QUBV_DETAIL);
  // The time's whole seconds are counted like soy, in 32 bits.
  if (std::fabs(fsoy) >= 2147483648.0) {
    std::printf("Err: time code insertion time %g s is out of range\n", fsoy);
    return -1;
  }
  // Samples per millisecond, and the frame step rounded up from it.
  const double per_ms = 0.001 / period;
  if (per_ms + 0.999 >= 2147483648.0) {
    std::printf("Err: time code insertion period=%g is too short: more than %d samples per millisecond\n", period,
                INT_MAX);
    return -1;
  }
  if (per_ms < kInsertBits) {
    // Below 68 whole samples per millisecond a frame started a sample early
    // would overwrite the last sample of the frame before.
    std::printf("Err: time code insertion needs %d samples per frame, period=%g gives %.3f\n", kInsertBits, period,
                per_ms);
    return -1;
  }
  const int step = int(per_ms + 0.999);
  // Bring the fraction into [0, 1).
  const double whole = std::floor(fsoy);
  int64_t s0 = int64_t(soy) + int64_t(whole);
  double f0 = fsoy - whole;
  // The first frame starts at the first sample at or after the next whole
  // millisecond.
  const double next_ms = std::ceil(f0 * 1000.0 - 1e-9) / 1000.0;
  int64_t k = int64_t(std::ceil((next_ms - f0) / period - 1e-9));
  if (k < 0) k = 0;
  uint8_t bits[kInsertBits];
  int frames = 0;
  auto time_of = [&](int64_t at, int64_t& s, double& f) {
    f = f0 + double(at) * period;
    const double carry = std::floor(f);
    s = s0 + int64_t(carry);
    f -= carry;
  };
  while (k < n) {
    int64_t s;
    double f;
    time_of(k, s, f);
    const double ms = std::floor(f * 1000.0 + 1e-9);
    if (f - ms / 1000.0 > period && k > 0) {
      --k; // keep the frame start within one sample after its millisecond
      time_of(k, s, f);
    }
    encode_insert(int32_t(s), f, bits);
    if (trace) {
      std::fprintf(stderr, "putBCD of s=%f f=%f\n", double(s), f);
      std::fputs("TCBits=[", stderr);
      for (int i = 0; i < kInsertBits; ++i) std::fputc('0' + bits[i], stderr);
      std::fputs("]\n", stderr);
    }
    if (k + kInsertBits < n) {
      for (int i = 0; i < kInsertBits; ++i) {
        auto& v = samples[k + i];
        v = int16_t((uint16_t(v) & 0xFFFEu) | bits[i]);
      }
      ++frames;
    }
    k += step;
  }
  return frames;
}
