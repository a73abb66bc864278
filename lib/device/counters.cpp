#include "device/counters.h"

namespace qor {
namespace {

constexpr uint32_t kMask28 = 0x0FFFFFFFu;

bool all_set(uint32_t v, int lo, int hi) {
  const uint32_t m = ((hi - lo + 1) >= 32 ? ~0u : ((1u << (hi - lo + 1)) - 1u)) << lo;
  return (v & m) == m;
}

} // namespace

uint32_t fixcounto(uint32_t v) { return ((v & 0xFF) == 0xFF ? v - 256 : v) * 8 - 104; }

uint32_t fixcount1(uint32_t v) {
  const uint32_t s = v >> 4, n = s & 15;
  const uint32_t b = n >= 6 ? s - 6 : s + 10;
  uint32_t r;
  if (all_set(b, 3, 11))
    r = b - 0xFF8 - 124;
  else if (!all_set(s, 1, 2) && all_set(b + 8, 3, 19))
    r = b - 0xFFFF0 - 132;
  else
    r = b - 116;
  return r & kMask28;
}

uint32_t fixcount2(uint32_t v) {
  const uint32_t s = v >> 4, n = s & 15;
  const uint32_t b = n >= 14 ? s - 14 : s + 2;
  uint32_t r;
  if (all_set(b, 4, 11))
    r = b - 0xFF0 - 243;
  else if (!all_set(s, 1, 3) && all_set(b + 16, 4, 19))
    r = b - 0xFFFE0 - 259;
  else
    r = b - 227;
  return r & kMask28;
}

uint32_t gencount1(uint32_t n) {
  return (((n + 106) << 4) & 0xFFu) | (((n + 116) << 4) & 0xFF00u) |
         (((n + 124) << 4) & 0xFF0000u) | (((n + 130) << 4) & 0xFF000000u);
}

uint32_t gencount2(uint32_t n) {
  return (((n + 209) << 4) & 0xFFu) | (((n + 227) << 4) & 0xFF00u) |
         (((n + 243) << 4) & 0xFF0000u) | (((n + 257) << 4) & 0xFF000000u);
}

uint32_t fixcount(const QUBSTRUCT *p, int, uint32_t v, int kind) {
  if (p->tcmode == 7) return v;
  if (p->isY5) return kind == 1 ? v - 127 : kind == 2 ? v - 220 : v;
  if (p->type == 2 || p->type == 11) return fixcounto(v);
  if (kind < 0) return fixcount1(v) + 6;
  if (kind == 0) return fixcount1(v) + 7;
  if (kind == 1) return fixcount1(v);
  if (kind == 2) return fixcount2(v);
  return v;
}

} // namespace qor
