// The enhanced PLL's counter search and words, against values worked out
// by hand (M and C found by walking the VCO multiples of the reference).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "part/enhancedpll.h"
#include "support/messages.h"

namespace {

using Words = std::array<uint32_t, 11>;

struct Case {
  uint32_t clock, ref, max;
  int ret;
  Words words; // all 0xEEEEEEEE: untouched
  const char* message;
};

constexpr Words kUntouched = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE,
                              0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};

TEST(EnhancedPll, Words) {
  const Case cases[] = {
      // 400 MHz is the first VCO in range: M 4, C 4.
      {100000000,
       100000000,
       450000000,
       0,
       {0x1004, 0x1800, 0, 0x0801, 0x4002, 0x4202, 0x4A00, 0x4800, 0x2001, 0x220F, 0x2403},
       ""},
      // From 10 MHz: M 40, C 4.
      {100000000,
       10000000,
       450000000,
       0,
       {0x1028, 0x1800, 0, 0x0801, 0x4002, 0x4202, 0x4A00, 0x4800, 0x2001, 0x220F, 0x2403},
       ""},
      // An odd C: 390 MHz / 3.
      {130000000,
       10000000,
       450000000,
       0,
       {0x1027, 0x1800, 0, 0x0801, 0x4002, 0x4201, 0x4A01, 0x4800, 0x2001, 0x220F, 0x2403},
       ""},
      // Exactly 40 MHz: 320 MHz / 8 and the slow pair.
      {40000000,
       10000000,
       450000000,
       0,
       {0x1020, 0x1800, 0, 0x0801, 0x4004, 0x4204, 0x4A00, 0x4800, 0x2005, 0x2203, 0x2403},
       ""},
      // One hertz more: nothing exact, 320 MHz / 8 is 1 Hz off (the first such).
      {40000001,
       10000000,
       450000000,
       0,
       {0x1020, 0x1800, 0, 0x0801, 0x4004, 0x4204, 0x4A00, 0x4800, 0x2001, 0x220F, 0x2403},
       "\nWARN: Desired Frequency = 40000001 Actual Frequency = 40000000\n"},
      // A reference above 300 MHz: no search, the divider bypassed.
      {100000000,
       400000000,
       450000000,
       0,
       {0x1000, 0x1801, 0, 0x0801, 0x4000, 0x4200, 0x4A00, 0x4801, 0x2001, 0x220F, 0x2403},
       "\nWARN: Desired Frequency = 100000000 Actual Frequency = 400000000\n"},
      {39999999, 10000000, 450000000, -1, kUntouched, "ERROR-Programmable Clock Range 40 MHZ to 450 MHz\n"},
      {300000000, 10000000, 250000000, -1, kUntouched, "ERROR-Programmable Clock Range 40 MHZ to 250 MHz\n"},
      {450000001, 10000000, 500000000, -1, kUntouched, "ERROR-Programmable Clock Range 40 MHZ to 450 MHz\n"},
      {100000000, 1499999, 450000000, -1, kUntouched, "ERROR-Input Reference Frequency Range 1.5MHz to 450MHz"},
      {100000000, 450000001, 450000000, -1, kUntouched, "ERROR-Input Reference Frequency Range 1.5MHz to 450MHz"},
  };
  for (const Case& c : cases) {
    Words w = kUntouched;
    int r = -9;
    const std::string msg = qor::test::planner_messages(
        [&](char* m, size_t n) { r = calc_enhancedpll_values(c.clock, c.ref, c.max, w.data(), m, n); });
    EXPECT_EQ(r, c.ret) << c.clock << " " << c.ref;
    EXPECT_EQ(msg, c.message) << c.clock << " " << c.ref;
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], c.words[i]) << c.clock << " " << c.ref << " word " << i;
  }
  EXPECT_EQ(calc_enhancedpll_values(100000000, 10000000, 450000000, nullptr, nullptr, 0), -1);
}

} // namespace
