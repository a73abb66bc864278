// Speed of the clock divider planners (the IOC clock synthesizer, the
// CY22150, the Si5326) against the full searches over all dividers, and of
// the Si5338 planner against the plan written as its steps go, on the same
// requests: the ratio of the two times of each source is the planner's gain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "part/cy22150.h"
#include "part/ndsynth.h"
#include "part/si5326.h"
#include "part/si5338.h"
#include "part/synth.h"
#include "support/clock_search.h"
#include "support/nd_search.h"
#include "support/si5326_search.h"
#include "support/si5338_search.h"

namespace {

// 64 rates on a geometric ladder from lo to hi.
std::vector<int64_t> ladder(int64_t lo, int64_t hi) {
  std::vector<int64_t> v;
  for (int i = 0; i < 64; ++i) v.push_back(int64_t(double(lo) * std::pow(double(hi) / double(lo), i / 63.0)));
  return v;
}

const std::vector<int64_t> kSynthRates = ladder(100000, 119000000);
const std::vector<int64_t> kCyRates = ladder(100000, 400000000);

void BM_SynthPlanner(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kSynthRates) benchmark::DoNotOptimize(qor::part::plan_synth(10e6f, int32_t(r)));
  state.SetItemsProcessed(state.iterations() * int64_t(kSynthRates.size()));
}

void BM_SynthFullSearch(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kSynthRates) benchmark::DoNotOptimize(qor::test::full_synth(10e6f, int32_t(r)).word);
  state.SetItemsProcessed(state.iterations() * int64_t(kSynthRates.size()));
}

void BM_Cy22150Planner(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kCyRates) benchmark::DoNotOptimize(qor::part::plan_cy22150(10e6, r));
  state.SetItemsProcessed(state.iterations() * int64_t(kCyRates.size()));
}

void BM_Cy22150FullSearch(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kCyRates) benchmark::DoNotOptimize(qor::test::full_cy(r).word);
  state.SetItemsProcessed(state.iterations() * int64_t(kCyRates.size()));
}

// Si5326 requests: input, the two outputs. Exact ones (the loops stop at
// the first exact candidate) and inexact ones (the loops run the whole nest).
struct Si5326Request {
  double fref, dclk1, dclk2;
};
const Si5326Request kSi5326Requests[] = {
    {10e6, 100e6, 100e6}, {10e6, 30.72e6, 123.456789e6}, {100e3, 12.3456e6, 98.7654e6}, {1e6, 33.333e6, 77.777e6},
    {25e6, 125e6, 125e6}, {19.44e6, 155.52e6, 155.52e6}, {2e6, 3.579545e6, 3.579545e6}, {40e6, 200e6, 200e6},
};

si5326_regcfg si5326_record(const Si5326Request& r) {
  si5326_regcfg rc{};
  rc.fref = r.fref;
  rc.dclk1 = r.dclk1;
  rc.dclk2 = r.dclk2;
  rc.dwght1 = rc.dwght2 = 1.0;
  si5326_regcfg_init(&rc, 16);
  return rc;
}

void BM_Si5326Planner(benchmark::State& state) {
  for (auto _ : state)
    for (const Si5326Request& r : kSi5326Requests) {
      si5326_regcfg rc = si5326_record(r);
      benchmark::DoNotOptimize(si5326_regcfg_dividers(&rc));
    }
  state.SetItemsProcessed(state.iterations() * int64_t(std::size(kSi5326Requests)));
}

void BM_Si5326FullSearch(benchmark::State& state) {
  for (auto _ : state)
    for (const Si5326Request& r : kSi5326Requests) {
      si5326_regcfg rc = si5326_record(r);
      benchmark::DoNotOptimize(qor::test::si5326_full_search(&rc));
    }
  state.SetItemsProcessed(state.iterations() * int64_t(std::size(kSi5326Requests)));
}

// Si5338 plans: references from 5 to 710 MHz against a few output sets.
std::vector<si5338_soln> si5338_requests() {
  const double outs[][5] = {
      {40, 10, 10, 10, 10}, {122.88, 61.44, 10, 10, 25}, {33.3, 44.1, 48, 96, 10}, {1, 0.5, 100, 40, 10}};
  std::vector<si5338_soln> v;
  for (int i = 0; i < 16; ++i)
    for (const auto& o : outs) {
      si5338_soln s{};
      s.ms_critical = i % 5;
      s.ref_frq = 5.0 * std::pow(710.0 / 5.0, i / 15.0);
      for (int n = 0; n < 5; ++n) s.clk_frq_des[n] = o[n];
      v.push_back(s);
    }
  return v;
}
const std::vector<si5338_soln> kSi5338Requests = si5338_requests();

template <int (*Plan)(si5338_reg*, si5338_soln*)> void si5338_run(benchmark::State& state) {
  si5338_reg defaults[qor::part::kSi5338Entries];
  pt_si5338_rgc_default(defaults, 2, nullptr, 0);
  for (auto _ : state)
    for (const si5338_soln& r : kSi5338Requests) {
      si5338_reg img[qor::part::kSi5338Entries];
      std::copy(std::begin(defaults), std::end(defaults), img);
      si5338_soln s = r;
      benchmark::DoNotOptimize(Plan(img, &s));
      benchmark::DoNotOptimize(img);
    }
  state.SetItemsProcessed(state.iterations() * int64_t(kSi5338Requests.size()));
}

// The library's planner with its messages in a buffer as its callers keep it.
int library_si5338(si5338_reg* image, si5338_soln* plan) {
  char msg[qor::part::kSi5338MessageBytes];
  msg[0] = '\0';
  return pt_si5338_msx_soln(image, plan, msg, sizeof msg);
}

void BM_Si5338Planner(benchmark::State& state) { si5338_run<library_si5338>(state); }
void BM_Si5338PlainPlan(benchmark::State& state) { si5338_run<qor::test::plain_si5338>(state); }

// The N/D synthesizer's search at its largest limit on a rate with no
// exact pair (the full search runs all 2 G trials): the planner and the
// full search in one run.
void BM_NdPlannerAndFullSearch(benchmark::State& state) {
  constexpr int64_t kRate = 1336373399, kRef = 10000000;
  constexpr int kLimit = 0x40000;
  double planner_s = 0, full_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const qor::part::NdPlan a = qor::part::plan_nd(kRate, kRef, kLimit);
    auto t1 = std::chrono::steady_clock::now();
    const qor::part::NdPlan b = qor::test::full_nd(kRate, kRef, kLimit);
    auto t2 = std::chrono::steady_clock::now();
    if (a.n != b.n || a.d != b.d || a.error != b.error) state.SkipWithError("planner differs from the full search");
    planner_s += std::chrono::duration<double>(t1 - t0).count();
    full_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["planner_ms"] = benchmark::Counter(planner_s * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["full_ms"] = benchmark::Counter(full_s * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = planner_s > 0 ? full_s / planner_s : 0;
}

BENCHMARK(BM_SynthPlanner);
BENCHMARK(BM_SynthFullSearch);
BENCHMARK(BM_Cy22150Planner);
BENCHMARK(BM_Cy22150FullSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Si5326Planner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Si5326FullSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Si5338Planner);
BENCHMARK(BM_Si5338PlainPlan);
BENCHMARK(BM_NdPlannerAndFullSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
