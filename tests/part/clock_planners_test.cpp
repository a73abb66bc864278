// The IOC clock divider planners (synthesizer and CY22150) against full
// searches written as the searches go.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "part/cy22150.h"
#include "part/synth.h"
#include "support/clock_search.h"

namespace {

using qor::test::Found;
using qor::test::full_cy;
using qor::test::full_synth;

// Rates spread over the range on a geometric ladder, the range edges, and
// rates half-way between two outputs of one divider pair (ties).
std::vector<int64_t> rates(int64_t lo, int64_t hi, int n) {
  std::vector<int64_t> v;
  for (int i = 0; i < n; ++i) v.push_back(int64_t(double(lo) * std::pow(double(hi) / double(lo), double(i) / (n - 1))));
  return v;
}

TEST(ClockPlanners, SynthesizerEqualsTheFullSearch) {
  std::vector<int64_t> rs = rates(1000, 119999999, 300);
  for (int64_t e : {1, 39999999, 40000000, 42500000, 47500000, 69000000, 92100000, 119999999, 120000000, 0, -5})
    rs.push_back(e);
  for (int64_t rate : rs) {
    const Found want = full_synth(10e6f, int32_t(rate));
    const qor::part::SynthPlan got = qor::part::plan_synth(10e6f, int32_t(rate));
    ASSERT_EQ(got.ok, want.ok) << rate;
    if (!want.ok) continue;
    EXPECT_EQ(got.word, want.word) << rate;
    EXPECT_EQ(got.actual, want.actual) << rate;
  }
}

TEST(ClockPlanners, Cy22150EqualsTheFullSearch) {
  std::vector<int64_t> rs = rates(20000, 400000000, 240);
  for (int64_t e : {1, 2, 999999, 1000000, 2000000, 125000000, 125000001, 250000000, 1000000000}) rs.push_back(e);
  // Ties: half-way between the outputs of P and P + 2 at q = 7, post 2.
  for (int P : {100, 333, 1001}) {
    const int64_t a = int64_t(std::trunc(double(P) * (10e6 / 7) / 2.0));
    const int64_t b = int64_t(std::trunc(double(P + 2) * (10e6 / 7) / 2.0));
    rs.push_back((a + b) / 2);
  }
  for (int64_t rate : rs) {
    const Found want = full_cy(rate);
    const qor::part::CyPlan got = qor::part::plan_cy22150(10e6, rate);
    ASSERT_EQ(got.ok, want.ok) << rate;
    if (!want.ok) continue;
    EXPECT_EQ(got.word, want.word) << rate;
    EXPECT_EQ(got.actual, want.actual) << rate;
  }
  EXPECT_FALSE(qor::part::plan_cy22150(10e6, 0).ok);
}

} // namespace
