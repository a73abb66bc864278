// Bit-field helpers, the fixed-point pair and the level-meter conversion.
#include "part/chipimage.h"

#include <cmath>
#include <cstdlib>

namespace {

// Converts between register fields, fixed-point pairs and decibels without any shared state. The
// setbits and getbits functions only fix the width and leave the mask walk to deposit and gather.
// The udb conversions read their input out of the union before writing, because both views occupy
// the same eight bytes.
constexpr double kWfLimit = 2147483647.0;  // 2^31 - 1: the pair's bound and its carry step
constexpr double kFracUnit = 2147483648.0; // 2^31 fraction units make 1
constexpr int32_t kWholeMax = 2147483647;

// Deposit over the low `bits` positions of the mask.
uint32_t deposit(uint32_t value, uint32_t mask, uint32_t field, int bits) {
  // Counts the mask bits met so far, so the lowest field bit lands on the lowest mask bit: value
  // 0xFF, mask 0x18 and field 2 clear bit 3, leave bit 4 set and give 0xF7.
  int cursor = 0;
  for (int i = 0; i < bits; ++i) {
    const uint32_t at = uint32_t(1) << i;
    if (!(mask & at)) continue;
    if (field >> cursor & 1u) value |= at;
    else value &= ~at;
    ++cursor;
  }
  return value;
}

uint32_t gather(uint32_t mask, uint32_t value, int bits) {
  uint32_t out = 0;
  int cursor = 0;
  for (int i = 0; i < bits; ++i) {
    const uint32_t at = uint32_t(1) << i;
    if (!(mask & at)) continue;
    if (value & at) out |= uint32_t(1) << cursor;
    ++cursor;
  }
  return out;
}

} // namespace

extern "C" {

int u8_setbits(int value, int mask, int field) {
  return int(deposit(uint32_t(value), uint32_t(mask), uint32_t(field), 8));
}
int u16_setbits(int value, int mask, int field) {
  return int(deposit(uint32_t(value), uint32_t(mask), uint32_t(field), 16));
}
uint32_t u32_setbits(uint32_t value, uint32_t mask, uint32_t field) { return deposit(value, mask, field, 32); }

int u8_getbits(int mask, int value) { return int(gather(uint32_t(mask), uint32_t(value), 8)); }
int u16_getbits(int mask, int value) { return int(gather(uint32_t(mask), uint32_t(value), 16)); }
uint32_t u32_getbits(uint32_t mask, uint32_t value) { return gather(mask, value, 32); }

int udb_f64_to_i32wf(udb_value* v) {
  if (v == nullptr) return -1;
  const double a = v->f64;
  v->i32[0] = v->i32[1] = 0;
  // Written as a negated range test because comparisons with NaN are false; it must come before
  // the cast to int32_t.
  if (!(a > -kWfLimit && a < kWfLimit)) return -1;
  int32_t whole = int32_t(std::trunc(a));
  double f = (a - double(whole)) * kFracUnit;
  // Half a unit towards the sign makes the later truncation round to nearest: 2.75 ends as {2,
  // 1610612736} and -2.75 as {-2, -1610612736}.
  f = a >= 0 ? f + 0.5 : f - 0.5;
  // A fraction that rounds up to a whole one carries; the step is 2^31 - 1,
  // so 0.99999999999 ends as {1, 1}.
  if (f > kWfLimit) {
    if (whole != kWholeMax) ++whole;
    f -= kWfLimit;
  } else if (f < -kWfLimit) {
    if (whole > -kWholeMax) --whole;
    f += kWfLimit;
  }
  v->i32[0] = whole;
  v->i32[1] = int32_t(std::trunc(f));
  return 0;
}

int udb_f64_to_i32rnd(udb_value* v) {
  if (v == nullptr) return -1;
  const double x = v->f64;
  v->i32[0] = v->i32[1] = 0;
  if (!(x > -kWfLimit && x < 2147483646.0)) return -1;
  v->i32[0] = int32_t(std::trunc(x > 0 ? x + 0.5 : x - 0.5));
  return 0;
}

int udb_i32wf_to_f64(udb_value* v) {
  if (v == nullptr) return -1;
  const int32_t whole = v->i32[0], frac = v->i32[1];
  v->f64 = double(whole) + double(frac) / kFracUnit;
  return 0;
}

udb_value* alloc_udb(int count) {
  if (count <= 0) return nullptr;
  return static_cast<udb_value*>(std::calloc(size_t(count), sizeof(udb_value)));
}

void free_udb(udb_value* v) { std::free(v); }

double adclm_to_cf_f64(int level) {
  const int l = level & 0xFFFF;
  // Level 0 is treated as level 1, since the logarithm of 0 is minus infinity. 16384 gives about
  // -6.02, and levels above 32768 are cut to 0 below.
  const double x = l == 0 ? 1.0 / 32768.0 : double(l) / 32768.0;
  const double db = 20.0 * std::log10(x);
  return db <= 0 ? db : 0.0;
}

// Taking away 0.5 before truncating rounds a value that is never positive: -6.02 becomes -6.52 and
// ends as -6.
int32_t adclm_to_cf_i32(int level) {
  // dB lies between -90.31 and 0, well within the int32 range.
  return int32_t(std::trunc(adclm_to_cf_f64(level) - 0.5));
}

} // extern "C"
