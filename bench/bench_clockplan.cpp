// Speed of the IOC clock divider planners against the full searches over
// all divider pairs, on the same rates: the ratio of the two times of each
// source is the planner's gain.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "part/cy22150.h"
#include "part/synth.h"
#include "support/clock_search.h"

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

BENCHMARK(BM_SynthPlanner);
BENCHMARK(BM_SynthFullSearch);
BENCHMARK(BM_Cy22150Planner);
BENCHMARK(BM_Cy22150FullSearch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
