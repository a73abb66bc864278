/*
 * Turns time-code text and captured time-code bits into modes, seconds of the year and fractions,
 * and builds the outgoing forms. parse settles the mode and flags that irig_register takes.
 * unpack_capture spreads captured words into one bit per byte, the form that find_barker, cut_fill
 * and the serial and IRIG decoders read. encode_insert writes the layout that decode_serial reads,
 * so their field offsets must change together. The functions keep no state between calls.
 */
#include "datapath/tcframe.h"

#include "datapath/dmaaddr.h"

#include <cctype>
#include <cmath>

namespace qor::datapath::tc {
namespace {

struct ModeName {
  std::string_view name;
  int mode;
};

// Names of four characters first, then the three-character names.
constexpr ModeName kNames[] = {
    {"NONE", kOff}, {"FILE", kFile}, {"OFF", kOff}, {"CPU", kCpu}, {"ZTC", kZtc}, {"SDN", kSdn}, {"SMS", kSms},
    {"DTL", kDtl},  {"IRB", kIrb},   {"SDD", kSdd}, {"QOR", kQor}, {"VRT", kVrt}, {"STC", kStc},
};

} // namespace

ModeShape mode_shape(int mode) {
  switch (mode) {
  case kZtc: return {-1, 0.0};
  case kSdn: return {67, 1.0};
  case kSms: return {37, 0.0};
  case kDtl: return {67, -0.5};
  case kIrb: return {48, 0.0};
  case kSdd: return {96, 0.0};
  case kStc: return {-1, 0.0};
  default: return {0, 0.0};
  }
}

// Returns the mode, or -2 with err set; out is written on success alone. Names match without
// regard to case, and short text is padded with blanks so that the fixed positions below can be
// read. "sdn4" gives kSdn, bits 0x20000000 and kFlagFill.
int parse(std::string_view text, int vft, int notcfill, Parsed& out, ParseError& err) {
  err = ParseError::None;
  // Only the first seven characters count; a NUL ends the text early.
  size_t len = 0;
  while (len < text.size() && len < size_t(kTextLen) && text[len] != '\0') ++len;
  Parsed ps;
  for (int i = 0; i < kTextLen; ++i) ps.text[i] = size_t(i) < len ? text[size_t(i)] : ' ';
  ps.text[kTextLen] = '\0';
  auto at = [&](int i) -> char { return std::toupper(static_cast<unsigned char>(ps.text[i])); };
  int mode = -1;
  for (const auto& n : kNames) {
    if (n.name.size() > len) continue;
    bool same = true;
    for (size_t i = 0; i < n.name.size(); ++i) same = same && at(int(i)) == n.name[i];
    if (same) {
      mode = n.mode;
      break;
    }
  }
  if (mode < 0) {
    err = ParseError::Mode;
    return -2;
  }
  const char c4 = at(3), c5 = at(4);
  uint8_t f = 0;
  for (int i = 4; i < kTextLen; ++i)
    if (at(i) == 'X') f |= kFlagX;
  if (mode == kCpu) {
    if (c4 == 'P' && c5 == 'X') f |= kFlagPX;
    if (c4 == 'P' || c5 == 'P') f |= kFlagP;
  }
  if (mode == kIrb && c5 == 'P') f |= kFlagP;
  if (mode == kSdn || mode == kDtl) f |= kFlagFill;
  // An F1 or F0 from the fifth character on overrides the mode's default, the last one winning;
  // notcfill then clears the flag over both.
  for (int i = 4; i + 1 < kTextLen; ++i) {
    if (at(i) != 'F') continue;
    if (at(i + 1) == '1') f |= kFlagFill;
    if (at(i + 1) == '0') f &= uint8_t(~kFlagFill);
  }
  if (notcfill > 0) f &= uint8_t(~kFlagFill);
  if (vft > 0 && (f & kFlagP)) f |= kFlagVft;

  uint32_t bits = 0;
  // The test needs the modes that take a bit digit to have values between kSdn and kVrt. A blank
  // stands for 0 with SMS, 3 with IRB and 4 with the rest.
  if (mode >= kSdn && mode <= kVrt) {
    switch (c4) {
    case '0': bits = 0x10000000u; break;
    case '1': bits = 0x30000000u; break;
    case '3': bits = 0; break;
    case '4': bits = 0x20000000u; break;
    case ' ': bits = mode == kSms ? 0x10000000u : mode == kIrb ? 0u : 0x20000000u; break;
    default:
      if ((mode == kIrb && c4 == 'X') || (mode == kSdd && c4 == 'S')) {
        bits = 0;
        break;
      }
      err = ParseError::Bit;
      return -2;
    }
  }
  ps.mode = mode;
  ps.flags = f;
  ps.bits = bits;
  out = ps;
  return mode;
}

// Gives 0 outside IRB, else 1 or 5, with 2 added for the P flag. 5 needs series4 and a 0 as the
// text's fourth character.
int irig_register(int mode, uint8_t flags, std::string_view text, bool series4) {
  if (mode != kIrb) return 0;
  const bool zero = series4 && text.size() > 3 && text[3] == '0';
  return (zero ? 5 : 1) | ((flags & kFlagP) ? 2 : 0);
}

int irig_register(const Parsed& ps, bool series4) { return irig_register(ps.mode, ps.flags, ps.text, series4); }

// Digits and their bits come lowest first: the seven bits 1110110 are 7 and 3, so 37. The value is
// stored even when the result is 1, for a digit above 9 or a value above max.
int getbcd(const uint8_t* bits, int n, int max, int* value) {
  int v = 0, scale = 1, bad = 0;
  for (int i = 0; i < n; i += 4) {
    int digit = 0;
    for (int j = 0; j < 4 && i + j < n; ++j) digit |= (bits[i + j] & 1) << j;
    if (digit > 9) bad = 1;
    v += digit * scale;
    scale *= 10;
  }
  if (v > max) bad = 1;
  *value = v;
  return bad;
}

void putbcd(uint8_t* bits, int n, int value) {
  for (int i = 0; i < n; i += 4) {
    const int digit = value % 10;
    value /= 10;
    for (int j = 0; j < 4 && i + j < n; ++j) bits[i + j] = uint8_t((digit >> j) & 1);
  }
}

int find_barker(std::span<const uint8_t> bits, int from, int to) {
  for (int p = from; p <= to; ++p) {
    if (p < 0 || size_t(p) + 7 > bits.size()) continue;
    bool hit = true;
    for (int k = 0; k < 7 && hit; ++k) hit = (bits[size_t(p + k)] & 1) == kBarker[k];
    if (hit) return p;
  }
  return -1;
}

// even16 takes the 16 even-numbered bits of the first word, for 80 bits in total instead of 96.
// The return value is that count, and the rest of out is zeroed.
int unpack_capture(const uint32_t words[3], bool even16, uint8_t out[96]) {
  int n = 0;
  if (even16) {
    for (int i = 0; i < 32; i += 2) out[n++] = uint8_t((words[0] >> i) & 1);
  } else {
    for (int i = 0; i < 32; ++i) out[n++] = uint8_t((words[0] >> i) & 1);
  }
  for (int w = 1; w < 3; ++w)
    for (int i = 0; i < 32; ++i) out[n++] = uint8_t((words[w] >> i) & 1);
  for (int i = n; i < 96; ++i) out[i] = 0;
  return n;
}

// Strips the trailing run of fill bits, then rounds up to a field end, since real low bits can
// equal the fill. In an 80-bit frame whose last differing bit is at index 54, end is 55 and the
// result 60.
int cut_fill(std::span<const uint8_t> frame, int nbits, int fill) {
  if (nbits <= 49 || size_t(nbits) > frame.size()) return nbits;
  if ((frame[size_t(nbits - 1)] & 1) != (fill & 1)) return nbits;
  int end = nbits;
  while (end > 49 && (frame[size_t(end - 1)] & 1) == (fill & 1)) --end;
  if (end < 50) return 49;
  if (end < 61) return 60;
  return end;
}

namespace {

int msb_first(std::span<const uint8_t> f, int at, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | (f[size_t(at + i)] & 1);
  return v;
}

void put_msb_first(uint8_t* f, int n, uint32_t v) {
  for (int i = 0; i < n; ++i) f[i] = uint8_t((v >> (n - 1 - i)) & 1);
}

} // namespace

// The first 37 bits hold the Barker code, seconds, minutes, hours and day. Longer frames add
// milliseconds and finer parts, each read when nbits reaches past it. A bad field returns 1 with
// out untouched.
int decode_serial(std::span<const uint8_t> frame, int nbits, bool xflag, Decoded& out) {
  if (nbits < 37 || frame.size() < size_t(nbits)) return 1;
  const uint8_t* b = frame.data();
  int sec = 0, min = 0, hour = 0, day = 0, ms = 0;
  int bad = getbcd(b + 7, 7, 59, &sec);
  bad |= getbcd(b + 14, 7, 59, &min);
  bad |= getbcd(b + 21, 6, 23, &hour);
  bad |= getbcd(b + 27, 10, 366, &day);
  if (nbits > 48) bad |= getbcd(b + 37, 12, 999, &ms);
  if (bad) return 1;
  double f = ms / 1000.0;
  if (nbits > 59) f += msb_first(frame, 49, 11) * 5e-9;
  if (xflag && nbits > 66) {
    // Both groups arrive complemented. The second counts in 10.24 us because that is the span of
    // the 11-bit count before it, 2048 steps of 5 ns.
    f += (~msb_first(frame, 60, 3) & 7) * 0.625e-9;
    f += (~msb_first(frame, 64, 3) & 7) * 10.24e-6;
  }
  out.soy = (day - 1) * 86400 + hour * 3600 + min * 60 + sec;
  out.frac = f;
  return 0;
}

namespace {

// A decimal field of IRIG-B: digits at the given offsets from the reference.
struct Digit {
  int at, n;
};

int irig_field(std::span<const uint8_t> bits, int ref, std::span<const Digit> digits, int max, int* value) {
  int v = 0, scale = 1, bad = 0;
  for (const auto& d : digits) {
    int digit = 0;
    for (int j = 0; j < d.n; ++j) {
      const size_t k = size_t(ref + d.at + j);
      digit |= (k < bits.size() ? bits[k] & 1 : 0) << j;
    }
    if (digit > 9) bad = 1;
    v += digit * scale;
    scale *= 10;
  }
  if (v > max) bad = 1;
  *value = v;
  return bad;
}

} // namespace

int decode_irig(std::span<const uint8_t> bits, int ref, bool pmode, Decoded& out) {
  if (ref < 0) return 1;
  static constexpr Digit kSec[] = {{1, 4}, {6, 3}};
  static constexpr Digit kMin[] = {{10, 4}, {15, 3}};
  static constexpr Digit kHour[] = {{20, 4}, {25, 2}};
  static constexpr Digit kDay[] = {{30, 4}, {35, 4}, {40, 2}};
  int sec = 0, min = 0, hour = 0, day = 0;
  int bad = irig_field(bits, ref, kSec, 59, &sec);
  bad |= irig_field(bits, ref, kMin, 59, &min);
  bad |= irig_field(bits, ref, kHour, 23, &hour);
  bad |= irig_field(bits, ref, kDay, 366, &day);
  if (bad) return 1;
  // The result is one second after the coded time: day 2, 01:00:05 gives 90005 + 1.
  out.soy = (day - 1) * 86400 + hour * 3600 + min * 60 + sec + 1;
  out.frac = pmode ? 0.0 : 0.011;
  return 0;
}

// 6000000000 ticks give 1 second and a fraction of 0.5. Seconds past leap step back by one, so
// with leap 100 both 100 and 101 give 100.
Decoded decode_sdd(uint32_t w4, uint32_t w5, int64_t leap) {
  const uint64_t c = (uint64_t(__builtin_bswap32(w4)) << 32) | __builtin_bswap32(w5);
  constexpr uint64_t kTicks = 4000000000ull; // 0.25 ns per tick
  Decoded d;
  int64_t s = int64_t(c / kTicks);
  if (leap > 0 && s > leap) s -= 1;
  d.soy = int32_t(s);
  d.frac = double(c % kTicks) * 2.5e-10;
  return d;
}

void encode_insert(int32_t soy, double frac, uint8_t out[kInsertBits]) {
  for (int i = 0; i < kInsertBits; ++i) out[i] = 0;
  out[0] = 1;
  uint8_t* f = out + 1; // the serial frame, from its Barker code
  for (int k = 0; k < 7; ++k) f[k] = kBarker[k];
  const int32_t s = soy < 0 ? 0 : soy;
  putbcd(f + 7, 7, s % 60);
  putbcd(f + 14, 7, (s / 60) % 60);
  putbcd(f + 21, 6, (s / 3600) % 24);
  putbcd(f + 27, 10, s / 86400 + 1);
  // A fraction a hair below a whole millisecond (rounding of the caller's
  // sum) counts as that millisecond.
  int ms = int(frac * 1000.0 + 1e-9);
  if (ms > 999) ms = 999;
  putbcd(f + 37, 12, ms);
  // Below the millisecond in units of 0.625 ns: 3 bits (complemented), the
  // 5 ns count, 3 more bits (complemented); each group least significant last.
  double below = (frac * 1000.0 - ms) * 1600000.0 + 0.5;
  if (below < 0) below = 0;
  if (below > 131071.0) below = 131071.0; // the 17 bits of the frame
  // A remainder of 10 us is 16000 units: the low 3 bits are 0, the 5 ns count is 2000 and the top
  // 3 bits are 0, so both outer groups are sent as 7.
  const auto v = uint32_t(below);
  put_msb_first(f + 60, 3, ~v & 7u);
  put_msb_first(f + 49, 11, (v >> 3) & 0x7FFu);
  put_msb_first(f + 64, 3, ~(v >> 14) & 7u);
}

bool update_record(int bits, int mode, double offset, int32_t soy, double frac, uint32_t out[5]) {
  if (!qor::datapath::bitsInRange(bits)) return false;
  if (!offsetInRange(offset)) return false;
  const int ab = bits < 0 ? -bits : bits;
  const uint32_t fmt = ab == 8 ? 'B' : ab == 32 ? 'L' : 'I';
  const uint32_t kind = bits < 0 ? 'C' : 'S';
  out[0] = fmt | kind << 8 | uint32_t(mode & 0xFF) << 16 | 0x5000000u;
  const double whole = std::floor(offset);
  const double part = offset - whole;
  out[1] = uint32_t(-int64_t(std::llround(part * 4294967296.0)));
  out[2] = uint32_t(int64_t(whole) - (part != 0.0 ? 1 : 0));
  out[3] = uint32_t(soy);
  double fr = frac * 4294967296.0;
  if (fr >= 4294967295.0) fr = 4294967295.0;
  if (!(fr >= 0)) fr = 0; // below 0 or no number
  out[4] = uint32_t(fr);
  return true;
}

// Counts days from 1970-01-01. The year is taken to begin in March, which puts the leap day last:
// January 1970 counts as year 1969, and the sum comes to 719468 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t year_start_1950(int64_t year) { return (days_from_civil(year, 1, 1) - days_from_civil(1950, 1, 1)) * 86400; }

} // namespace qor::datapath::tc
