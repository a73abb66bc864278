// The IOC clock divider searches written as the nested searches go (every
// divider pair, the first strictly better one kept): what the planners must
// equal, for the tests, and what they are timed against, for the benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qor::test {

struct Found {
  bool ok = false;
  uint32_t word = 0;
  int64_t actual = 0;
};

// Every p from 4 to 130, inside it every q from 3 to 129, the first
// strictly smaller error below 1 MHz with 200 kHz < ref / q < 1 MHz.
inline Found full_synth(float ref, int32_t rate) {
  Found r;
  if (rate <= 0 || rate >= 120000000) return r;
  float f = float(rate);
  int d = 0;
  while (f < 40e6f) {
    f *= 2;
    ++d;
  }
  const float limits[] = {47.5e6f, 53.5e6f, 58.5e6f, 62.5e6f,  68.5e6f,  69.0e6f, 82.0e6f,
                          87.0e6f, 92.0e6f, 92.1e6f, 105.0e6f, 115.0e6f, 120.0e6f};
  int v = 0;
  if (f >= 42.5e6f) {
    v = 1;
    for (float l : limits) v += l <= f ? 1 : 0;
  }
  float best = 1e6f, err = 0;
  int bp = 0, bq = 0;
  for (int p = 4; p <= 130; ++p)
    for (int q = 3; q <= 129; ++q) {
      const float step = ref / float(q);
      if (!(step > 200e3f && step < 1e6f)) continue;
      const float e = float(p) * 2.0f * ref / float(q) - f;
      if (std::fabs(e) < best) {
        best = std::fabs(e);
        err = e;
        bp = p;
        bq = q;
      }
    }
  if (bp == 0) return r;
  r.ok = true;
  const float ppm = err * 1e6f / f;
  r.actual = int32_t(std::trunc((ppm * 1e-6f + 1.0f) * float(rate)));
  r.word = (uint32_t(d) << 7 | uint32_t(v) << 18 | (uint32_t(bq - 2) & 0x7F) | (uint32_t(bp - 3) & 0x7F) << 11) << 10 |
           0x100000;
  return r;
}

// q from 2 to 129, inside it pb from 0 to 1023, inside it po 0 and 1: the
// first strictly smaller |f - rate|, starting from rate.
inline Found full_cy(int64_t rate) {
  Found r;
  if (rate <= 0) return r;
  int64_t post = 250000000 / rate;
  post = post > 125 ? 125 : post < 2 ? 2 : post;
  int64_t best = rate;
  for (int q = 2; q <= 129; ++q)
    for (int pb = 0; pb <= 1023; ++pb)
      for (int po = 0; po <= 1; ++po) {
        const int64_t f = int64_t(std::trunc(double(2 * pb + 8 + po) * (10e6 / q) / double(post)));
        if (std::llabs(f - rate) < best) {
          best = std::llabs(f - rate);
          r.ok = true;
          r.actual = f;
          r.word = uint32_t(post) << 24 | uint32_t(q - 2) << 16 | uint32_t(po) << 15 | uint32_t(pb);
        }
      }
  return r;
}

} // namespace qor::test
