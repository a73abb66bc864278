// Speed of the IOC clock divider planners against the full searches over
// all divider pairs, on the same rates: the ratio of the two times of each
// source is the planner's gain.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pm/clockplan.h"

namespace {

// 64 rates on a geometric ladder from lo to hi.
std::vector<int64_t> ladder(int64_t lo, int64_t hi) {
  std::vector<int64_t> v;
  for (int i = 0; i < 64; ++i) v.push_back(int64_t(double(lo) * std::pow(double(hi) / double(lo), i / 63.0)));
  return v;
}

const std::vector<int64_t> kSynthRates = ladder(100000, 119000000);
const std::vector<int64_t> kCyRates = ladder(100000, 400000000);

// Every p, inside it every q: the smallest error below 1 MHz.
int64_t full_synth(float ref, int32_t rate) {
  float f = float(rate);
  while (f < 40e6f) f *= 2;
  float best = 1e6f;
  int64_t key = 0;
  for (int p = 4; p <= 130; ++p)
    for (int q = 3; q <= 129; ++q) {
      const float step = ref / float(q);
      if (!(step > 200e3f && step < 1e6f)) continue;
      const float e = std::fabs(float(p) * 2.0f * ref / float(q) - f);
      if (e < best) {
        best = e;
        key = p << 8 | q;
      }
    }
  return key;
}

// Every q, pb and po: the first strictly smaller |f - rate|.
int64_t full_cy(int64_t rate) {
  int64_t post = 250000000 / rate;
  post = post > 125 ? 125 : post < 2 ? 2 : post;
  int64_t best = rate, got = 0;
  for (int q = 2; q <= 129; ++q)
    for (int pb = 0; pb <= 1023; ++pb)
      for (int po = 0; po <= 1; ++po) {
        const int64_t f = int64_t(std::trunc(double(2 * pb + 8 + po) * (10e6 / q) / double(post)));
        if (std::llabs(f - rate) < best) {
          best = std::llabs(f - rate);
          got = f;
        }
      }
  return got;
}

void BM_SynthPlanner(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kSynthRates) benchmark::DoNotOptimize(qor::pm::plan_synth(10e6f, int32_t(r)));
  state.SetItemsProcessed(state.iterations() * int64_t(kSynthRates.size()));
}

void BM_SynthFullSearch(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kSynthRates) benchmark::DoNotOptimize(full_synth(10e6f, int32_t(r)));
  state.SetItemsProcessed(state.iterations() * int64_t(kSynthRates.size()));
}

void BM_Cy22150Planner(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kCyRates) benchmark::DoNotOptimize(qor::pm::plan_cy22150(10e6, r));
  state.SetItemsProcessed(state.iterations() * int64_t(kCyRates.size()));
}

void BM_Cy22150FullSearch(benchmark::State& state) {
  for (auto _ : state)
    for (int64_t r : kCyRates) benchmark::DoNotOptimize(full_cy(r));
  state.SetItemsProcessed(state.iterations() * int64_t(kCyRates.size()));
}

BENCHMARK(BM_SynthPlanner);
BENCHMARK(BM_SynthFullSearch);
BENCHMARK(BM_Cy22150Planner);
BENCHMARK(BM_Cy22150FullSearch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
