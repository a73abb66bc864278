// Bit-field helpers, the fixed-point pair, the level-meter conversion and
// the PE4302 default, against values worked out by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "part/chipimage.h"
#include "part/pe4302.h"

namespace {

// The field's low bits go, lowest first, into the positions set in the mask; the other bits of
// value stay. With mask 0x0C, field 5 (binary 101) puts 1 into bit 2 and 0 into bit 3, and its
// third bit finds no place.
struct Deposit {
  int width; // 8, 16 or 32
  uint32_t value, mask, field, want;
};

// The 8 and 16-bit forms take and return int, hence the casts; a width other than 8 or 16 goes to
// the 32-bit form.
uint32_t deposit(const Deposit& d) {
  if (d.width == 8) return uint32_t(u8_setbits(int(d.value), int(d.mask), int(d.field)));
  if (d.width == 16) return uint32_t(u16_setbits(int(d.value), int(d.mask), int(d.field)));
  return u32_setbits(d.value, d.mask, d.field);
}

// The gathering calls take the mask first and the value second, the reverse of the depositing
// ones.
uint32_t gather(int width, uint32_t mask, uint32_t value) {
  if (width == 8) return uint32_t(u8_getbits(int(mask), int(value)));
  if (width == 16) return uint32_t(u16_getbits(int(mask), int(value)));
  return u32_getbits(mask, value);
}

TEST(ChipImage, DepositAndGather) {
  const Deposit cases[] = {
      {8, 0xFF, 0x0C, 5, 0xF7}, // 1 into bit 2, 0 into bit 3
      {8, 0x00, 0x0A, 3, 0x0A}, // a mask with a gap
      {8, 0x00, 0x0A, 2, 0x08},
      {8, 0x5A, 0x00, 0xFF, 0x5A},    // mask 0: unchanged
      {8, 0x100, 0xFF, 0x1AB, 0x1AB}, // field bits past the mask ignored, bit 8 kept
      {8, 0x1FF, 0x100, 0, 0x1FF},    // the 8-bit form walks 8 positions only
      {16, 0x0000, 0xF000, 0xA, 0xA000},
      {16, 0xFFFF, 0x8001, 2, 0xFFFE},    // 0 into bit 0, 1 into bit 15
      {16, 0x10000, 0x10000, 0, 0x10000}, // 16 positions only
      {32, 0, 0x80000001u, 3, 0x80000001u},
      {32, 0xFFFFFFFFu, 0xF0000000u, 5, 0x5FFFFFFFu},
      {32, 0x12345678u, 0, 0xFFFFFFFFu, 0x12345678u},
  };
  for (const Deposit& d : cases) {
    EXPECT_EQ(deposit(d), d.want) << d.width << " " << std::hex << d.value << " " << d.mask << " " << d.field;
    // Gathering under the same mask gives the field's bits that fit.
    const uint32_t m = d.width == 32 ? d.mask : d.mask & ((1u << d.width) - 1);
    // Mask bits past the width do not count: 0x100 at width 8 leaves no positions, so 0 is
    // expected back. The tests for 32 here and above avoid a shift by the full word width, which
    // is undefined.
    const int n = std::popcount(m);
    const uint32_t fits = n == 32 ? d.field : d.field & ((1u << n) - 1);
    EXPECT_EQ(gather(d.width, d.mask, d.want), fits) << d.width << " " << std::hex << d.mask;
  }
  EXPECT_EQ(u8_getbits(0x0C, 0xF7), 1);
  EXPECT_EQ(u8_getbits(0x0A, 0x08), 2);
  EXPECT_EQ(u8_getbits(0x100, 0x1FF), 0);
  EXPECT_EQ(u16_getbits(0x8001, 0xFFFE), 2);
  EXPECT_EQ(u32_getbits(0xF0000000u, 0x5FFFFFFFu), 5u);
}

// The fraction counts units of 2^-31 and carries the sign of the input, so -1.5 is -1 and
// -1073741824 (half of 2^31). The rounding test uses only the whole part.
struct Pair {
  double in;
  int ret, whole, frac;
};

TEST(ChipImage, DoubleToWholeAndFraction) {
  const Pair cases[] = {
      {1.5, 0, 1, 1073741824},
      {-1.5, 0, -1, -1073741824},
      {0.25, 0, 0, 536870912},
      {0.0, 0, 0, 0},
      {0.99999999999, 0, 1, 1}, // the fraction rounds to 2^31 and carries by 2^31 - 1
      {-0.99999999999, 0, -1, -1},
      {2147483646.5, 0, 2147483646, 1073741824},
      {2147483647.0, -1, 0, 0},
      {-2147483647.0, -1, 0, 0},
      {1e300, -1, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), -1, 0, 0},
      {-std::numeric_limits<double>::infinity(), -1, 0, 0},
  };
  for (const Pair& c : cases) {
    udb_value v;
    v.f64 = c.in;
    EXPECT_EQ(udb_f64_to_i32wf(&v), c.ret) << c.in;
    // The result is read from the same value that held the double. A refused input leaves both
    // words 0, so a caller has to look at the return code to tell it from a true 0.0.
    EXPECT_EQ(v.i32[0], c.whole) << c.in;
    EXPECT_EQ(v.i32[1], c.frac) << c.in;
  }
  EXPECT_EQ(udb_f64_to_i32wf(nullptr), -1);
}

TEST(ChipImage, WholeAndFractionToDoubleAndBack) {
  udb_value v;
  v.i32[0] = -1;
  v.i32[1] = -1073741824;
  ASSERT_EQ(udb_i32wf_to_f64(&v), 0);
  EXPECT_EQ(v.f64, -1.5);
  v.i32[0] = 0;
  v.i32[1] = 1;
  ASSERT_EQ(udb_i32wf_to_f64(&v), 0);
  // One unit of the fraction, 2^-31; it is also the tolerance of the round trip below.
  EXPECT_EQ(v.f64, 4.656612873077393e-10);
  EXPECT_EQ(udb_i32wf_to_f64(nullptr), -1);
  for (double x : {3.14159265358979, -2.718281828, 1e-9, -1234567.000000123, 2147483646.999, 0.5}) {
    v.f64 = x;
    ASSERT_EQ(udb_f64_to_i32wf(&v), 0) << x;
    ASSERT_EQ(udb_i32wf_to_f64(&v), 0);
    EXPECT_NEAR(v.f64, x, 4.656612873077393e-10) << x;
  }
}

TEST(ChipImage, DoubleToRoundedInteger) {
  // Halves round away from zero. The limits are not symmetric and differ from those of the
  // whole-and-fraction form: 2147483646.0 is refused here, while 2147483646.5 is accepted there.
  const Pair cases[] = {
      {2.5, 0, 3, 0},
      {-2.5, 0, -3, 0},
      {0.4, 0, 0, 0},
      {-0.4, 0, 0, 0},
      {2147483645.6, 0, 2147483646, 0},
      {-2147483646.6, 0, -2147483647, 0},
      {2147483646.0, -1, 0, 0},
      {-2147483647.0, -1, 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), -1, 0, 0},
  };
  for (const Pair& c : cases) {
    udb_value v;
    v.i32[1] = 77;
    v.f64 = c.in;
    EXPECT_EQ(udb_f64_to_i32rnd(&v), c.ret) << c.in;
    EXPECT_EQ(v.i32[0], c.whole) << c.in;
    EXPECT_EQ(v.i32[1], 0) << c.in;
  }
  EXPECT_EQ(udb_f64_to_i32rnd(nullptr), -1);
}

// A count of zero or less gives a null pointer, and free_udb accepts null, so the result can be
// released without a check.
TEST(ChipImage, AllocatedValuesAreZeroed) {
  EXPECT_EQ(alloc_udb(0), nullptr);
  EXPECT_EQ(alloc_udb(-3), nullptr);
  udb_value* v = alloc_udb(4);
  ASSERT_NE(v, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].i32[0], 0);
    EXPECT_EQ(v[i].i32[1], 0);
  }
  free_udb(v);
  free_udb(nullptr);
}

TEST(ChipImage, LevelMeterInDbfs) {
  struct Level {
    int word;
    int32_t db;
    double f64;
  };
  // The level is 20 * log10(word / 32768): 16384 gives 20 * log10(0.5) = -6.02. The integer form
  // rounds to the nearest dB, as 3277 shows with -19.999 becoming -20. 0x18000 is cut to 0x8000,
  // full scale, and 0x10000 to 0, which then reads as 1.
  const Level cases[] = {
      {32768, 0, 0.0},
      {16384, -6, -6.020599913279624},
      {0, -90, -90.30899869919435}, // 0 reads as 1
      {1, -90, -90.30899869919435},
      {3277, -20, -19.999469},
      {23170, -3, -3.010478},
      {65535, 0, 0.0},   // above full scale: 0
      {0x18000, 0, 0.0}, // only the low 16 bits count
      {0x10000, -90, -90.30899869919435},
  };
  for (const Level& l : cases) {
    EXPECT_EQ(adclm_to_cf_i32(l.word), l.db) << l.word;
    EXPECT_NEAR(adclm_to_cf_f64(l.word), l.f64, 1e-5) << l.word;
  }
}

TEST(ChipImage, Pe4302Default) {
  // Starts at 0 so that the 63 can only come from the call.
  uint8_t b = 0;
  EXPECT_EQ(pt_pe4302_rgc_default(&b), 0);
  EXPECT_EQ(b, 63);
  EXPECT_EQ(pt_pe4302_rgc_default(nullptr), -1);
}

} // namespace
