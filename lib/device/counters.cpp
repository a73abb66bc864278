#include "device/counters.h"

namespace qor::device {
namespace {

constexpr uint32_t kMask28 = 0x0FFFFFFFu;

bool all_set(uint32_t v, int lo, int hi) {
  const uint32_t m = ((hi - lo + 1) >= 32 ? ~0u : ((1u << (hi - lo + 1)) - 1u)) << lo;
  return (v & m) == m;
}

// The two counters differ only in their constants.
struct Counter {
  uint32_t skew;            // taken from the count (16 - skew added when the nibble is below it)
  int lo;                   // lowest bit of the carry runs
  int nib;                  // top bit of the nibble run that rules out the far carry
  uint32_t near, far, base; // corrections of a near carry, a far carry and none
  uint32_t lane[4];         // offsets of the four bytes of a generated word
};
constexpr Counter kCount1{6, 3, 2, 124, 132, 116, {106, 116, 124, 130}};
constexpr Counter kCount2{14, 4, 3, 243, 259, 227, {209, 227, 243, 257}};

uint32_t fix(uint32_t v, const Counter& c) {
  const uint32_t s = v >> 4, n = s & 15;
  const uint32_t b = n >= c.skew ? s - c.skew : s + 16 - c.skew;
  const uint32_t unit = 1u << c.lo;
  uint32_t r;
  if (all_set(b, c.lo, 11)) r = b - (0x1000 - unit) - c.near;
  else if (!all_set(s, 1, c.nib) && all_set(b + unit, c.lo, 19)) r = b - (0x100000 - 2 * unit) - c.far;
  else r = b - c.base;
  return r & kMask28;
}

uint32_t gen(uint32_t n, const Counter& c) {
  return (((n + c.lane[0]) << 4) & 0xFFu) | (((n + c.lane[1]) << 4) & 0xFF00u) | (((n + c.lane[2]) << 4) & 0xFF0000u) |
         (((n + c.lane[3]) << 4) & 0xFF000000u);
}

} // namespace

uint32_t fixcounto(uint32_t v) { return ((v & 0xFF) == 0xFF ? v - 256 : v) * 8 - 104; }

uint32_t fixcount1(uint32_t v) { return fix(v, kCount1); }

uint32_t fixcount2(uint32_t v) { return fix(v, kCount2); }

uint32_t gencount1(uint32_t n) { return gen(n, kCount1); }

uint32_t gencount2(uint32_t n) { return gen(n, kCount2); }

uint32_t fixcount(const QUBSTRUCT* p, int, uint32_t v, int kind) {
  if (p->tcmode == 7) return v;
  if (p->isY5) return kind == 1 ? v - 127 : kind == 2 ? v - 220 : v;
  if (p->type == 2 || p->type == 11) return fixcounto(v);
  if (kind < 0) return fixcount1(v) + 6;
  if (kind == 0) return fixcount1(v) + 7;
  if (kind == 1) return fixcount1(v);
  if (kind == 2) return fixcount2(v);
  return v;
}

} // namespace qor::device
