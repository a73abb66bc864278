// Helpers of the core ports: the cyclic-frequency increments of an FFT
// core, text substitution in a core description, the two-word array load of
// a core window and the taps of a multi-core stream's upsampler.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus/pmbus.h"
#include "hw/core_hw.h"
#include "iom/filters.h"
#include "part/filter_design.h"
#include "tune/cores/corereg.h"
#include "tune/cores/cores.h"

extern "C" {

int set_fftcore_cyclo(QUBSTRUCT* p, int port, int nfft, int overlap, double cyclo) {
  if (p == nullptr || nfft <= 0 || !std::isfinite(cyclo)) {
    std::printf("Err: FFT core cyclic frequency needs a size (nfft=%d) and a finite frequency\n", nfft);
    return -1;
  }
  const int b = overlap == 8 ? 3 : overlap == 4 ? 2 : overlap == 2 ? 1 : 0;
  const int lg = std::bit_width(unsigned(nfft)) - 1;
  // Phase step as a 32-bit fraction of a half turn; the sums wrap modulo 2^32.
  const double r = std::clamp(std::nearbyint(std::ldexp(cyclo, 31)), -2147483648.0, 2147483647.0);
  const uint32_t c = uint32_t(int32_t(r));
  const auto shl = [](uint32_t v, int s) { return s >= 32 ? 0u : v << s; };
  const uint32_t w = c + shl(c, lg + b) - shl(c, lg);
  qor::tune::write_core(p, -port, qor::hw::kCoreCyclo, int32_t(w));
  qor::tune::write_core(p, -port, qor::hw::kCoreCyclo, int32_t(c));
  return nfft;
}

int lsub(char* buf, const char* pattern, int n) {
  if (buf == nullptr || pattern == nullptr || pattern[0] == '\0') return 0;
  const size_t len = strnlen(buf, qor::hw::kCoreDescMax);
  if (len >= qor::hw::kCoreDescMax) {
    std::printf("Err: core description longer than %zu characters\n", qor::hw::kCoreDescMax - 1);
    return -1;
  }
  char* at = std::strstr(buf, pattern);
  if (at == nullptr) return 0;
  const std::string num = std::to_string(n);
  const size_t plen = std::strlen(pattern);
  if (len - plen + num.size() >= qor::hw::kCoreDescMax) {
    std::printf("Err: core description with %s=%d longer than %zu characters\n", pattern, n, qor::hw::kCoreDescMax - 1);
    return -1;
  }
  std::memmove(at + num.size(), at + plen, len - size_t(at - buf) - plen + 1);
  std::memcpy(at, num.data(), num.size());
  return 1;
}

int loadArray(QUBSTRUCT* p, int node, int32_t a, int32_t b, int32_t c) {
  if (p == nullptr) return -1;
  qub_wpb(p, node, int32_t(uint32_t(a) | uint32_t(qor::hw::kCoreTop) | uint32_t(qor::hw::kTabPointer)), b);
  qub_wpb(p, node, int32_t(uint32_t(a) | uint32_t(qor::hw::kCoreTop) | uint32_t(qor::hw::kTabBlock)), c);
  return 0;
}

int loadUPStaps(QUBSTRUCT* p, int pm, uint32_t a, int /*ups*/) {
  if (p == nullptr) return -1;
  // A half-band-wide low-pass: edge 0.45, transition 0.025, 90 dB stop band.
  float taps[2 * qor::hw::kUpsTaps] = {};
  if (firkais_generate(1, taps, qor::hw::kUpsTaps, 0, 0.45, 0.0, 0.025, 90.0) != qor::hw::kUpsTaps) return -1;
  const int32_t reg = int32_t(a | qor::hw::kMcUpsTaps);
  for (int i = 0; i < qor::hw::kUpsTaps; ++i) {
    // Real part only, to the core's fixed point; halves round away from zero.
    const long v = std::lround(double(taps[2 * i]) * qor::hw::kUpsTapScale);
    qub_wpb(p, pm, reg, int32_t(v));
  }
  return 0;
}

} // extern "C"
