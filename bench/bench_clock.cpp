// The cost of a look at the virtual clock, with 1 and with 13 simulated
// cards: moving the clock runs only the timers that have come due, so idle
// cards add nothing and the two should cost the same.
#include <benchmark/benchmark.h>

#include "os/clock.h"
#include "platform/sim/platform.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::Platform;

void BM_VirtualClockRead(benchmark::State& state) {
  Platform sim; // installs its clock as the library's
  for (int n = 0; n < state.range(0); ++n) sim.add_card(n, CardDesc::of_type(n % 2 ? 3 : 5));
  qor::os::Clock& clock = qor::os::clock();
  for (auto _ : state) benchmark::DoNotOptimize(clock.now_us());
  state.SetItemsProcessed(state.iterations());
  state.counters["cards"] = double(state.range(0));
}

BENCHMARK(BM_VirtualClockRead)->ArgName("cards")->Arg(1)->Arg(13);

} // namespace

BENCHMARK_MAIN();
