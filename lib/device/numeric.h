// Inline forms of the small helpers, for library code on hot paths. The
// exported C functions of the same meaning (qub.h) are built on these.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qor::device {

// Conversion toward zero that saturates instead of overflowing; NaN gives 0.
template <class I> constexpr I sat_cast(double x) {
  constexpr double hi = double(uint64_t(1) << std::numeric_limits<I>::digits); // max + 1
  if (!(x == x)) return 0;
  if (x >= hi) return std::numeric_limits<I>::max();
  if (x <= -hi) return std::numeric_limits<I>::min();
  return I(x);
}

// --- 32-bit physical-address words -------------------------------------

constexpr uint64_t kPhysLimit = uint64_t(1) << 42; // first address no word can carry

// The word of bus address a (0 for an address at or above 2^42).
constexpr uint32_t long2phys(uint64_t a) {
  if (a < (uint64_t(1) << 32)) return uint32_t(a) & ~3u;
  if (a < (uint64_t(1) << 37)) return uint32_t(a >> 5) | 1u;
  if (a < kPhysLimit) return uint32_t((a >> 12) << 2) | 2u;
  return 0;
}

constexpr uint64_t phys2long(uint32_t w) {
  if (w & 1u) return (uint64_t(w) << 5) & 0x1FFFFFFFC0ull;
  if (w & 2u) return (uint64_t(w) << 10) & 0x3FFFFFFF000ull;
  return w & ~3u;
}

constexpr uint64_t phys2word(uint32_t w) {
  if (w & 1u) return (uint64_t(w) << 3) & ~uint64_t(0xF);
  if (w & 2u) return (uint64_t(w) << 8) & ~uint64_t(0x3FF);
  return w >> 2;
}

constexpr uint32_t phys2page(uint32_t w) { return uint32_t((phys2long(w) >> 12) << 2); }

constexpr uint32_t page2phys(uint32_t pg) {
  if (pg < 0x400000u) return pg << 10;
  return (pg & ~3u) | 2u;
}

// --- byte and bit order -------------------------------------------------

constexpr uint32_t bswap32(uint32_t w) { return __builtin_bswap32(w); }
constexpr uint64_t bswap64(uint64_t v) { return __builtin_bswap64(v); }

constexpr uint32_t brev32(uint32_t w) {
  w = ((w >> 1) & 0x55555555u) | ((w & 0x55555555u) << 1);
  w = ((w >> 2) & 0x33333333u) | ((w & 0x33333333u) << 2);
  w = ((w >> 4) & 0x0F0F0F0Fu) | ((w & 0x0F0F0F0Fu) << 4);
  return bswap32(w);
}

} // namespace qor::device
