// Shared pieces of the boot-storage tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashtest {

// Bytes of a linear congruential sequence.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = uint8_t(seed >> 24);
  }
  return b;
}

} // namespace flashtest
