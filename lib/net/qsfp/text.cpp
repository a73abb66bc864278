// Text forms of the QSFP port options: addresses, UDP ports, stream
// identifiers and RF values; and where a QSFP port's engine runs.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "net/qsfp/qsfp.h"

namespace {

// Digits at t, or none (nullptr back); t moves past them.
bool number(const char*& t, uint32_t& v) {
  if (!std::isdigit(static_cast<unsigned char>(*t))) return false;
  uint64_t n = 0;
  while (std::isdigit(static_cast<unsigned char>(*t))) {
    n = n * 10 + uint64_t(*t++ - '0');
    // Clamping at every digit keeps a long run from overflowing 64 bits; 4294967296 reads as
    // 0xFFFFFFFF.
    if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  }
  v = uint32_t(n);
  return true;
}

} // namespace

extern "C" {

uint32_t parseIPaddr(const char* text) {
  if (text == nullptr) return 0;
  const char* t = text;
  uint32_t parts[4] = {};
  int count = 0;
  while (count < 4) {
    uint32_t v = 0;
    if (!number(t, v)) break;
    uint32_t x = 0;
    // The operators are accepted in this order only, each at most once, so "5+3" makes the part 8.
    if (*t == '+' && (++t, number(t, x))) v += x;
    if (*t == '|' && (++t, number(t, x))) v |= x;
    if (*t == '&' && (++t, number(t, x))) v &= x;
    parts[count++] = v;
    if (*t == '\0' || *t == '\n') break;
    ++t; // any single separator
  }
  if (count == 1) return parts[0];
  uint32_t r = 0;
  for (int i = 0; i < count; ++i) r = r << 8 | (parts[i] & 0xFF);
  return r;
}

int parseIPport(const char* text, int def) {
  if (text == nullptr) return def;
  for (const char* t = text; *t != '\0' && *t != '\n'; ++t) {
    // The first colon decides; without digits right after it the default is returned.
    if (*t != ':') continue;
    uint32_t v = 0;
    ++t;
    return number(t, v) ? int(v & 0x7FFFFFFF) : def;
  }
  return def;
}

int parseSID(const char* text) {
  if (text == nullptr) return -1;
  const char* t = text;
  while (*t == ' ') ++t;
  if (t[0] == 'A' && t[1] == 'N' && t[2] == 'Y') return -1;
  bool neg = false;
  if (*t == '+' || *t == '-') neg = *t++ == '-';
  int64_t v = 0;
  for (; *t != '\0' && *t != '\n'; ++t) {
    const int c = std::toupper(static_cast<unsigned char>(*t));
    // Other characters are skipped, so "0x12-34" reads as 0x1234. Only the last eight hex digits
    // survive the mask.
    if (!std::isxdigit(c)) continue;
    v = (v << 4 | (c <= '9' ? c - '0' : c - 'A' + 10)) & 0xFFFFFFFF;
  }
  const int32_t sid = int32_t(neg ? -v : v);
  return sid == 0xFFFF ? -1 : sid;
}

int64_t parseRF(const char* text) {
  if (text == nullptr) return 0;
  const double mhz = std::strtod(text, nullptr);
  // 9.0e12 times 1e6 is 9.0e18, just inside int64_t, so llround cannot overflow.
  if (!std::isfinite(mhz) || std::fabs(mhz) > 9.0e12) return 0;
  return std::llround(mhz * 1e6);
}

int isfp2pm(const QUBSTRUCT* p, int isfp) {
  if (p->plat <= 5) return 0;
  // With siop 2, ports 3 to 6 give 1 and later ones give 2.
  return isfp - p->siop <= 4 ? 1 : 2;
}

int isfp2chn(const QUBSTRUCT* p, int isfp) { return p->plat <= 5 ? isfp - 1 : (isfp - 1) % 4; }

} // extern "C"
