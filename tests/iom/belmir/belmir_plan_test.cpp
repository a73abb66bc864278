// The wideband DAC module's power estimate and its two rate searches,
// checked against values worked out by hand from the interpolation tables.
// The planners print nothing: their messages are left in the caller's
// buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "iom/belmir/belmir_plan.h"
#include "support/messages.h"

namespace {

using qor::test::planner_messages;

TEST(BelmirPower, InterpolatesTheTableAndLimits) {
  struct {
    int count, attn;
    double mhz;
    int dbm;
  } cases[] = {
      {1000, 0, 100, -14},   // 47.154 - 61.853 on the row itself
      {1000, 0, 150, -15},   // halfway between 100 and 200 MHz: 47.291 - 62.412
      {1000, 8, 150, -17},   // two dB of attenuation
      {100, 0, 100, -57},    // -57.14 truncates towards zero
      {2000, 0, 1050, 33},   // 99.979 - 66.967
      {1000, 0, 2500, -20},  // the last row: 40.677 - 61.175
      {1000, 0, 3000, -20},  // above 2500 MHz counts as 2500
      {0, 0, 0, -59},        // the first row's offset
      {0, 1000, 1000, -100}, // the lower limit
      {3000, 0, 2500, 40},   // the upper limit
  };
  for (const auto& c : cases)
    EXPECT_EQ(belmir_calculate_rfpwr(c.count, c.attn, c.mhz, nullptr, 0), c.dbm)
        << c.count << " " << c.attn << " " << c.mhz;
}

TEST(BelmirPower, NonFiniteFrequencyIsTheFloorWithAMessage) {
  int r = 0;
  const std::string err =
      planner_messages([&](char* m, size_t n) { r = belmir_calculate_rfpwr(1000, 0, std::nan(""), m, n); });
  EXPECT_EQ(r, -100);
  EXPECT_NE(err.find("not a number"), std::string::npos);
}

struct Plan {
  int64_t dac = -7, samp = -7, fpga = -7;
  int L = 0, F = 0;
};

// What a search should return: the rates, L, F and the text it leaves.
struct Want {
  int64_t samp, fpga;
  int L, F;
  const char* out;
};

void expect_plan(int r, const std::string& out, const Plan& p, const Want& w, int64_t rate) {
  EXPECT_EQ(r, 0) << rate;
  EXPECT_EQ(p.samp, w.samp) << rate;
  EXPECT_EQ(p.fpga, w.fpga) << rate;
  EXPECT_EQ(p.L, w.L) << rate;
  EXPECT_EQ(p.F, w.F) << rate;
  EXPECT_EQ(out, w.out) << rate;
}

TEST(BelmirFindrate, FreeDacClock) {
  struct {
    int64_t rate;
    int wide, pp, L;
    int64_t dac;
    Want want;
  } cases[] = {
      // Exact: the fastest FPGA clock within 225 MHz, the first L on a tie.
      {100000000, 0, 0, 0, 4800000000, {100000000, 200000000, 24, 2, ""}},
      {70000000, 0, 0, 0, 3360000000, {70000000, 140000000, 24, 2, ""}},
      // The finer table reaches 210 MHz with F 3; L 24 would pass 4.96 GHz.
      {70000000, 0, 1, 0, 4200000000, {70000000, 210000000, 20, 3, ""}},
      // Wide: F 1 only.
      {100000000, 1, 0, 0, 2400000000, {100000000, 100000000, 24, 1, ""}},
      // The caller's L.
      {100000000, 0, 0, 10, 2000000000, {100000000, 200000000, 10, 2, ""}},
      // No exact plan: the FPGA clock held at 225 MHz, L 20 the first
      // within the DAC range; L 24 passes it, L 6 and below need more.
      {300000000,
       0,
       0,
       0,
       4500000000,
       {225000000, 225000000, 20, 1,
        "WARNING: Unable to meet rate requirement of 300.000000 Msps, setting rate to 225.000000 Msps\n"}},
  };
  for (const auto& c : cases) {
    Plan p;
    p.L = c.L;
    int r = -9;
    const std::string out = planner_messages([&](char* m, size_t n) {
      r = belmir_findrate(c.rate, &p.dac, &p.samp, &p.fpga, &p.L, &p.F, c.wide, c.pp, m, n);
    });
    expect_plan(r, out, p, c.want, c.rate);
    EXPECT_EQ(p.dac, c.dac) << c.rate;
  }
}

// Rate 0: no exact plan; every candidate is below the DAC's 1775 MHz, and
// the smallest error is L 24, F 128: 1775000000 / 24 = 73958333, / 128 =
// 577799 (integer divisions), an error of 577799 Hz; the plan warns and
// succeeds, in both FPGA tables (both begin with 128).
TEST(BelmirFindrate, RateZeroTakesTheNearestPlan) {
  for (int pp : {0, 1}) {
    Plan p;
    p.L = -1;
    int r = -9;
    const std::string out = planner_messages(
        [&](char* m, size_t n) { r = belmir_findrate(0, &p.dac, &p.samp, &p.fpga, &p.L, &p.F, 0, pp, m, n); });
    expect_plan(r, out, p,
                {577799, 73958333, 24, 128,
                 "WARNING: Unable to meet rate requirement of 0.000000 Msps, setting rate to 0.577799 Msps\n"},
                0);
    EXPECT_EQ(p.dac, 1775000000) << pp;
  }
}

TEST(BelmirFindrate, NoCandidateFailsWithoutTouchingTheResults) {
  struct {
    int64_t rate;
    int L;
  } cases[] = {
      {100000000, 7}, // an L not in the table
      {1000, 4},      // L 4 needs a 444 MHz FPGA clock to reach 1.775 GHz
      {-100000000, 0},
      {std::numeric_limits<int64_t>::max(), 0},
  };
  for (const auto& c : cases) {
    Plan p;
    p.L = c.L;
    int r = 0;
    const std::string err = planner_messages(
        [&](char* m, size_t n) { r = belmir_findrate(c.rate, &p.dac, &p.samp, &p.fpga, &p.L, &p.F, 0, 0, m, n); });
    EXPECT_EQ(r, -1) << c.rate;
    EXPECT_NE(err.find("belmir_findrate"), std::string::npos) << c.rate;
    EXPECT_EQ(p.dac, -7);
    EXPECT_EQ(p.samp, -7);
    EXPECT_EQ(p.L, c.L);
    EXPECT_EQ(p.F, 0);
  }
}

TEST(BelmirFindrate, FixedDacClock) {
  struct {
    int64_t dac, rate;
    int wide, pp;
    Want want;
  } cases[] = {
      // Only L 24 keeps 4.8 GHz within 225 MHz.
      {4800000000, 100000000, 0, 0, {100000000, 200000000, 24, 2, ""}},
      {4800000000,
       30000000,
       0,
       0,
       {25000000, 200000000, 24, 8, "WARNING: Desired Rate of 30.000000 Msps cannot be met, using 25.000000 Msps\n\n"}},
      {4800000000, 66666666, 0, 1, {66666666, 200000000, 24, 3, ""}},
      // Wide: 500 MHz allows L 10 and more; F 1; 4.8 GHz / 12 is exact.
      {4800000000, 400000000, 1, 0, {400000000, 400000000, 12, 1, ""}},
  };
  for (const auto& c : cases) {
    Plan p;
    int r = -9;
    const std::string out = planner_messages([&](char* m, size_t n) {
      r = belmir_findrate_fixdac(c.dac, c.rate, &p.samp, &p.fpga, &p.L, &p.F, c.wide, c.pp, m, n);
    });
    expect_plan(r, out, p, c.want, c.rate);
  }
}

TEST(BelmirFindrate, FixedDacClockWithoutCandidateFails) {
  // 10 GHz / 24 is above 225 MHz; a DAC clock of 0 has none either.
  for (int64_t dac : {int64_t(10000000000), int64_t(0), int64_t(-5)}) {
    Plan p;
    int r = 0;
    const std::string err = planner_messages([&](char* m, size_t n) {
      r = belmir_findrate_fixdac(dac, 100000000, &p.samp, &p.fpga, &p.L, &p.F, 0, 0, m, n);
    });
    EXPECT_EQ(r, -1) << dac;
    EXPECT_NE(err.find("belmir_findrate_fixdac"), std::string::npos) << dac;
    EXPECT_EQ(p.L, 0);
    EXPECT_EQ(p.F, 0);
    EXPECT_EQ(p.samp, -7);
  }
}

} // namespace
