// The belmir module's 128-phase interpolator load (22 x 128 coefficient
// words): buffered into the part stream on a card of type 7, against the
// words written one by one through the part's window on a card of type 5.
// Card commands per load are reported as a counter.
#include <benchmark/benchmark.h>

#include "iom/belmir/belmir.h"
#include "platform/sim/iom/belmir/belmir.h"
#include "platform/sim/iom/modsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::test::OpenedCard;

constexpr int kPhases = 128, kTaps = 22;

void run(benchmark::State& state, int type) {
  OpenedCard c(CardDesc::of_type(type, 2), {.items = "IOM1=D2AWG3,IOM2=NONE"});
  if (!c.handle) {
    state.SkipWithError("the simulated card did not open");
    return;
  }
  auto iom = qor::sim::fit_modules(*c.card, true, false);
  auto model = qor::sim::fit_belmir(*c.card, 1);
  QUBSTRUCT* p = &c.h;
  size_t commands = 0;
  for (auto _ : state) {
    c.sim.clear_trace();
    benchmark::DoNotOptimize(belmir_polyfilt(p, 1, kPhases));
    commands = c.sim.commands().size();
    state.PauseTiming();
    {
      std::lock_guard lk(c.card->mutex());
      iom->soft[0]->part(15).stream.clear();
      iom->soft[0]->part(15).log.clear();
      model->poly.clear();
    }
    state.ResumeTiming();
  }
  state.counters["commands"] = double(commands);
  state.SetItemsProcessed(state.iterations() * kPhases * kTaps);
}

void BM_BelmirPolyLoad128BufferedType7(benchmark::State& state) { run(state, 7); }
void BM_BelmirPolyLoad128DirectType5(benchmark::State& state) { run(state, 5); }

} // namespace

BENCHMARK(BM_BelmirPolyLoad128BufferedType7);
BENCHMARK(BM_BelmirPolyLoad128DirectType5);
BENCHMARK_MAIN();
