// The N/D synthesizer's divider planner against the search written as its
// nested loops go: the same pair and error on every request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "part/ndsynth.h"
#include "support/nd_search.h"

namespace {

using qor::part::NdPlan;
using qor::part::plan_nd;
using qor::test::full_nd;

struct Request {
  int64_t rate, ref;
  int limit;
};

void expect_same(const Request& r) {
  const NdPlan want = full_nd(r.rate, r.ref, r.limit);
  const NdPlan got = plan_nd(r.rate, r.ref, r.limit);
  EXPECT_EQ(got.n, want.n) << r.rate << " " << r.ref << " " << r.limit;
  EXPECT_EQ(got.d, want.d) << r.rate << " " << r.ref << " " << r.limit;
  EXPECT_EQ(got.error, want.error) << r.rate << " " << r.ref << " " << r.limit;
}

TEST(NdPlanner, WorkedPairs) {
  struct Case {
    Request r;
    int n, d;
    int64_t error;
  };
  const Case cases[] = {
      // 1.2 GHz from 10 MHz is 120 / 1: the first exact pair with D >= 14.
      {{1200000000, 10000000, 0x20000}, 1680, 14, 0},
      // 1 GHz is 100 / 1: 1400 / 14.
      {{1000000000, 10000000, 0x20000}, 1400, 14, 0},
      // Only N = 1: the largest product, 10 MHz / 14 = 714285.71 Hz.
      {{1000000000, 10000000, 2}, 1, 14, 999285714},
      // N below 3 from a 7 Hz reference: 1 / 14 * 7 = 0.5 Hz and 2 / 14 * 7
      // = 1 Hz both leave 799999999 whole hertz; the first stays.
      {{800000000, 7, 3}, 1, 14, 799999999},
      // No N to try.
      {{800000000, 10000000, 1}, 0, 0, -1},
  };
  for (const Case& c : cases) {
    const NdPlan got = plan_nd(c.r.rate, c.r.ref, c.r.limit);
    EXPECT_EQ(got.n, c.n) << c.r.rate;
    EXPECT_EQ(got.d, c.d) << c.r.rate;
    EXPECT_EQ(got.error, c.error) << c.r.rate;
    expect_same(c.r);
  }
}

// Hundreds of requests with small limits: rates over the synthesizer's
// bands, references from 2 Hz (PREFX=2) up, the ties of whole-hertz errors
// that small references make.
TEST(NdPlanner, EqualsTheFullSearchOnSmallLimits) {
  const int64_t refs[] = {2, 3, 5, 1000, 999983, 10000000, 12800000, 19999999};
  const int limits[] = {2, 3, 15, 97, 300};
  int cases = 0;
  for (int i = 0; i < 12; ++i) {
    const int64_t rate = int64_t(750e6 * std::pow(1600.0 / 750.0, i / 11.0)) + i;
    for (int64_t ref : refs)
      for (int limit : limits) {
        expect_same({rate, ref, limit});
        ++cases;
      }
  }
  // Edges of the bands and exact quotients.
  for (int64_t rate : {750000000LL, 841849999LL, 841850001LL, 944948000LL, 1060672199LL, 1336373401LL, 1600000000LL})
    for (int limit : {2, 50, 400}) {
      expect_same({rate, 10000000, limit});
      expect_same({rate, 2, limit});
      cases += 2;
    }
  EXPECT_GE(cases, 400);
}

// The search's real limit on a few requests that have no exact pair early.
TEST(NdPlanner, EqualsTheFullSearchAtTheLowestBandLimit) {
  for (const Request& r :
       {Request{841849999, 10000000, 0x10000}, Request{777777777, 2, 0x10000}, Request{999999937, 999983, 0x10000}})
    expect_same(r);
}

} // namespace
