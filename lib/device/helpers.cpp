// Small helpers shared by the whole library: physical-address words, delays,
// the installation-root path, byte and bit order, numbers and conversions.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/numeric.h"
#include "os/backend.h"
#include "os/clock.h"
#include "qub.h"

// Bit-reversed bytes, ready before any code runs; prepBitRev rebuilds them.
#define QOR_R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
// Each level fixes two more index bits and adds their mirrored value, listing the offsets in the
// order 0, 2, 1, 3 because two reversed bits count that way.
#define QOR_R4(n) QOR_R2(n), QOR_R2(n + 2 * 16), QOR_R2(n + 1 * 16), QOR_R2(n + 3 * 16)
#define QOR_R6(n) QOR_R4(n), QOR_R4(n + 2 * 4), QOR_R4(n + 1 * 4), QOR_R4(n + 3 * 4)
// The index's top two bits choose the QOR_R6 argument: entry 64 (0x40) is the first of QOR_R6(2),
// which is 2, and entry 1 is 128.
uint8_t bitrev[256] = {QOR_R6(0), QOR_R6(2), QOR_R6(1), QOR_R6(3)};
#undef QOR_R2
#undef QOR_R4
#undef QOR_R6

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
} // namespace

extern "C" {

// Every open calls this, from any thread: a byte that already holds its
// value is only read, so opens at once never write the table under each
// other (or under a flash transfer's reads); only a byte a caller changed
// is written back.
void prepBitRev(void) {
  for (int i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80u >> b;
    if (bitrev[i] != r) bitrev[i] = uint8_t(r);
  }
}

// ---- physical-address words ----------------------------------------------

uint32_t long2phys(uint64_t a) {
  if (a >= qor::device::kPhysLimit) {
    std::printf("Err: bus address 0x%llx is beyond the reach of a 32-bit address word\n", (unsigned long long)a);
    return 0;
  }
  return qor::device::long2phys(a);
}
uint64_t phys2long(uint32_t w) { return qor::device::phys2long(w); }
uint32_t int2phys(uint32_t a) { return a & ~3u; }
// Words made by int2phys have both low bits clear and so come back unchanged; any word with bit 0
// set gives -1.
int32_t phys2int(uint32_t w) { return (w & 1u) ? -1 : int32_t(w); }
uint64_t phys2word(uint32_t w) { return qor::device::phys2word(w); }
uint32_t word2phys(uint64_t n) {
  // Below 2^30 words the byte address fits in 32 bits: 0x3FFFFFFF gives 0xFFFFFFFC. Larger numbers
  // go through long2phys with its limit and message.
  if (n < (uint64_t(1) << 30)) return uint32_t(n << 2);
  return long2phys(n << 2);
}
uint32_t phys2page(uint32_t w) { return qor::device::phys2page(w); }
uint32_t page2phys(uint32_t pg) { return qor::device::page2phys(pg); }
uint64_t long2word(uint64_t a) { return a >> 2; }
uint64_t word2long(uint64_t n) { return n << 2; }

// ---- time, paths, strings ------------------------------------------------

// 10 ms exactly is one sleep; anything else spins on the clock, sleeping in
// 10 ms steps while more than 20 ms remain. In virtual time a spin would
// only move the clock a microsecond a look: the whole wait is one sleep.
void udelay(int64_t us) {
  if (us <= 0) return;
  qor::os::Clock& clk = qor::os::clock();
  if (us == 10000 || clk.is_virtual()) {
    clk.sleep_us(uint64_t(us));
    return;
  }
  uint64_t start = clk.now_us();
  for (;;) {
    uint64_t elapsed = clk.now_us() - start;
    if (elapsed >= uint64_t(us)) return;
    // Stopping the sleeps at 20 ms leaves room for one that wakes late. A wait of 25000 sleeps
    // once, then spins through the remaining 15 ms or so.
    if (uint64_t(us) - elapsed > 20000) clk.sleep_us(10000);
  }
}

void qub_sleep(int64_t us) {
  if (us > 0) qor::os::clock().sleep_us(uint64_t(us));
}

// The root is QORROOT, or the host's default root when it is unset or empty.
int getpathn(char* buffer, size_t size, const char* sub) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  const qor::os::InstallRoot install = qor::os::install_root();
  if (install.is_default) std::printf("Environment variable QORROOT not defined\n");
  const char* root = install.path.c_str();
  int n = std::snprintf(buffer, size, "%s/%s/", root, sub ? sub : "");
  // snprintf returns the length it needed, so n >= size means the text was cut. The buffer is
  // emptied so that no caller opens a shortened path: "/opt/dat/" needs 10 bytes with its zero.
  if (n < 0 || size_t(n) >= size) {
    buffer[0] = '\0';
    std::printf("Err: installation path under %s does not fit in %zu bytes\n", root, size);
    return 0;
  }
  return n;
}

// The caller's buffer must hold at least 256 bytes, as its real size is not passed.
int getpath(char* buffer, const char* sub) { return getpathn(buffer, 256, sub); }

char* toLower(char* text) {
  if (text == nullptr) return text;
  for (char* c = text; *c != '\0'; ++c)
    if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
  return text;
}

char* f2c(char* text, int len) {
  if (text == nullptr) return text;
  for (int i = 0; i < len; ++i) {
    // Ends the text at the first blank or control character. The unsigned compare keeps bytes
    // above 0x7F as text. When none is found within len, no zero is written.
    if ((unsigned char)text[i] <= ' ') {
      text[i] = '\0';
      break;
    }
  }
  return text;
}

void vfill(int32_t value, void* words, int bytes) {
  if (words == nullptr) return;
  auto* dst = static_cast<unsigned char*>(words);
  // Only whole words are filled: 10 bytes write 8 and leave the last 2. memcpy lets the buffer
  // start at any address.
  for (int i = 0; i + 4 <= bytes; i += 4) std::memcpy(dst + i, &value, 4);
}

int isMC(int32_t code) {
  uint32_t c = uint32_t(code);
  return (c >> 16) == 0x434Du || (c & 0xFFFFu) == 0x434Du;
}

// ---- byte and bit order --------------------------------------------------

uint32_t swapit(uint32_t w) { return qor::device::bswap32(w); }
uint32_t bswap4(uint32_t w) { return qor::device::bswap32(w); }
uint64_t swaplt(uint64_t v) { return qor::device::bswap64(v); }
// Swaps the lower half only: 0x11223344 becomes 0x11224433, where bswap2s swaps both halves and
// gives 0x22114433.
uint32_t bswap2(uint32_t w) { return (w & 0xFFFF0000u) | ((w & 0xFFu) << 8) | ((w >> 8) & 0xFFu); }
uint32_t bswap2s(uint32_t w) { return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu); }

void Swap(void* items, int count, int bits) {
  if (items == nullptr || count <= 0) return;
  auto* b = static_cast<unsigned char*>(items);
  int size = bits / 8;
  if (bits != 16 && bits != 32 && bits != 64) {
    std::printf("Err: Swap of %d-bit items is not supported\n", bits);
    return;
  }
  // Works in place byte by byte, so the items need no alignment.
  for (int i = 0; i < count; ++i, b += size)
    for (int lo = 0, hi = size - 1; lo < hi; ++lo, --hi) {
      unsigned char t = b[lo];
      b[lo] = b[hi];
      b[hi] = t;
    }
}

int flip_endian(void* words, int count) {
  if (words == nullptr || count <= 0) return 0;
  Swap(words, count, 32);
  return count;
}

// Gives the same result as bitrev4 but without the bitrev table, so it does not depend on the
// table's contents.
uint32_t brev4(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i, w >>= 1) r = (r << 1) | (w & 1u);
  return r;
}

uint32_t bitrev4(uint32_t w) {
  return uint32_t(bitrev[w & 0xFF]) << 24 | uint32_t(bitrev[(w >> 8) & 0xFF]) << 16 |
         uint32_t(bitrev[(w >> 16) & 0xFF]) << 8 | bitrev[w >> 24];
}

// Reverses the lower 16 bits as one unit, so the two bytes also change places: 0x0001 becomes
// 0x8000.
uint32_t bitrev2(uint32_t w) { return (w & 0xFFFF0000u) | uint32_t(bitrev[w & 0xFF]) << 8 | bitrev[(w >> 8) & 0xFF]; }

uint32_t bitrev1(uint32_t w) { return (w & 0xFFFFFF00u) | bitrev[w & 0xFF]; }

uint32_t bitrevN(uint32_t w, int n) {
  // Here the bytes keep their places and only the bits inside them turn: 0x0101 becomes 0x0180 for
  // n = 1 and 0x8080 for n = 2. The cap of 4 keeps the shift below 32.
  for (int i = 0; i < n && i < 4; ++i) {
    int s = 8 * i;
    w = (w & ~(0xFFu << s)) | uint32_t(bitrev[(w >> s) & 0xFF]) << s;
  }
  return w;
}

void prepBitStream(void* words, int bytes) {
  if (words == nullptr) return;
  auto* b = static_cast<unsigned char*>(words);
  // One to three bytes left at the end are not changed.
  for (int i = 0; i + 4 <= bytes; i += 4) {
    uint32_t w;
    std::memcpy(&w, b + i, 4);
    w = qor::device::brev32(w);
    std::memcpy(b + i, &w, 4);
  }
}

int ones(uint32_t w, int n) {
  if (n <= 0) return 0;
  // The mask is skipped from 32 on, since shifting a 32-bit value by 32 is undefined.
  if (n < 32) w &= (1u << n) - 1u;
  return __builtin_popcount(w);
}

// The smallest k with 2^k >= n: 5 and 8 both give 3, and zero or a negative n gives 0. It stops at
// 62 because 2^63 does not fit in int64_t.
int pow2ge(int64_t n) {
  int k = 0;
  while (k < 62 && (int64_t(1) << k) < n) ++k;
  return k;
}

int64_t power2ge(int64_t n) { return int64_t(1) << pow2ge(n); }

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
int64_t qlen(int64_t n) { return int64_t((uint64_t(n) + 3u) & ~uint64_t(3)); }

// ---- numbers ---------------------------------------------------------------

int imin(int a, int b) { return a < b ? a : b; }
int imax(int a, int b) { return a > b ? a : b; }
// Negating as unsigned avoids signed overflow; the most negative int comes back unchanged.
int iabs(int a) { return a < 0 ? int(0u - unsigned(a)) : a; }
double log2_(double x) { return std::log(x) * 1.44269504088896; }
double powi_(double base, int n) { return n == 2 ? base * base : std::pow(base, n); }

double frac(double x) {
  double f = x - std::floor(x);
  // For a tiny negative x such as -1e-20 the subtraction rounds to exactly 1.0; returning 0 then
  // keeps the result below 1.
  return f >= 1.0 ? 0.0 : f;
}
float fracf(float x) {
  float f = x - std::floor(x);
  return f >= 1.0f ? 0.0f : f;
}
// Brings x into the range from -0.5 up to but not including 0.5: 0.75 gives -0.25, and 0.5 gives
// -0.5.
double wrap(double x) { return frac(x + 0.5) - 0.5; }
float wrapf(float x) { return fracf(x + 0.5f) - 0.5f; }

// A NaN fails both comparisons and is returned as it is.
double clip(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
float clipf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
int64_t clipl(int64_t x, int64_t lo, int64_t hi) { return x < lo ? lo : (x > hi ? hi : x); }
double sclip(double x, double m) { return clip(x, -m, m); }
float sclipf(float x, float m) { return clipf(x, -m, m); }
int64_t sclipl(int64_t x, int64_t m) { return clipl(x, -m, m); }

// The angle is in turns, so 0.25 gives 1; this is not sin(x)/x. atan2c answers in turns as well.
double sinc(double x) { return std::sin(kTwoPi * x); }
double cosc(double x) { return std::cos(kTwoPi * x); }
double tanc(double x) { return std::tan(kTwoPi * x); }
float sincf(float x) { return std::sin(float(kTwoPi) * x); }
float coscf(float x) { return std::cos(float(kTwoPi) * x); }
float tancf(float x) { return std::tan(float(kTwoPi) * x); }
double atan2c(double y, double x) { return std::atan2(y, x) / kTwoPi; }
float atan2cf(float y, float x) { return std::atan2(y, x) / float(kTwoPi); }

int bitsPerSample(QUBSTRUCT* p, int format) {
  static const int bits[4] = {16, 8, 1, 4};
  // Bits 8 and 9 of format pick the entry: 0x100 gives 8 bits and 0x300 gives 4.
  int b = bits[(format >> 8) & 3];
  if (p != nullptr && p->isY5 && (p->mbits & 0x80)) b *= 2;
  return b;
}

// ---- conversions -------------------------------------------------------------

int32_t s2i(int32_t v) { return int16_t(v); }
int64_t s2l(int64_t v) { return int16_t(v); }
int16_t i2s(int32_t v) { return int16_t(v); }
int32_t l2i(int64_t v) { return int32_t(v); }
int16_t l2s(int64_t v) { return int16_t(v); }
float i2f(int32_t v) { return float(v); }
int64_t i2l(int32_t v) { return v; }
double i2d(int32_t v) { return v; }
double l2d(int64_t v) { return double(v); }
double f2d(float v) { return v; }
float d2f(double v) { return float(v); }
// sat_cast is used because a plain cast of a double outside the integer's range is undefined.
int32_t d2i(double v) { return qor::device::sat_cast<int32_t>(v); }
int64_t d2l(double v) { return qor::device::sat_cast<int64_t>(v); }
int32_t f2i(float v) { return qor::device::sat_cast<int32_t>(v); }
// Both halves are joined as unsigned, so the sign of hi cannot disturb lo: hi = -1 with lo = 0
// gives -4294967296.
int64_t ii2l(int32_t hi, uint32_t lo) { return int64_t((uint64_t(uint32_t(hi)) << 32) | lo); }
// Fixed point with 16 fraction bits: 1.5 gives 98304. d2x does the same with 32 fraction bits.
int32_t f2x(double x) { return qor::device::sat_cast<int32_t>(x * 65536.0); }
double x2f(int32_t n) { return n / 65536.0; }
int64_t d2x(double x) { return qor::device::sat_cast<int64_t>(x * 4294967296.0); }
double x2d(int64_t n) { return double(n) / 4294967296.0; }
int64_t d2fi(double x) { return d2x(x); }
// The shift keeps the whole part and rounds down, not toward zero: -0.25 gives -1.
int32_t d2wi(double x) { return int32_t(d2x(x) >> 32); }
double fi2d(int64_t n) { return double(n) / 4294967296.0; }
int32_t f2si(double x) { return qor::device::sat_cast<int32_t>(x * 32768.0); }
// Only the low 16 bits count, read as signed, so a round trip with f2si holds from -1.0 to just
// below 1.0: 0.5 gives 16384 and back.
double si2f(int32_t n) { return int16_t(n) / 32768.0; }
double i2fp(int32_t n) { return n / 65536.0; }
int32_t fp2i(double x) { return qor::device::sat_cast<int32_t>(x * 65536.0); }
double invf(double x) { return 1.0 / x; }
double invfi(int32_t n) { return 1.0 / n; }
double divf(double a, double b) { return a / b; }
double divfi(double a, int32_t b) { return a / b; }
// Converting first avoids integer division, so 1 over 2 gives 0.5 and a zero divisor does not
// trap.
double divii(int32_t a, int32_t b) { return double(a) / double(b); }
double mulfi(double a, int32_t b) { return a * b; }
double muldi(double a, int32_t b) { return a * b; }
// Divides by 2^k through the exponent: k = 3 and x = 10 give 1.25. A negative k multiplies.
double divp2(int k, double x) { return std::ldexp(x, -k); }
double mulp2(int k, double x) { return std::ldexp(x, k); }
float divfp2(int k, float x) { return std::ldexp(x, -k); }
float mulfp2(int k, float x) { return std::ldexp(x, k); }

} // extern "C"
