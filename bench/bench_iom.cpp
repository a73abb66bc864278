// 240 module register writes: queued as one command block that the module
// runs in one exchange, against 240 direct writes through the module's
// memory window. Card commands per batch are reported as a counter.
#include <benchmark/benchmark.h>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "platform/sim/iom/modsim.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::test::OpenedCard;

constexpr int kWrites = 240;

void run(benchmark::State& state, bool block) {
  OpenedCard c(CardDesc::of_type(6, 2), {.items = "IOM1=A2D14,IOM2=NONE"});
  if (!c.handle) {
    state.SkipWithError("the simulated card did not open");
    return;
  }
  auto iom = qor::sim::fit_modules(*c.card, true, false);
  QUBSTRUCT* p = &c.h;
  iom_init(p);
  size_t commands = 0;
  for (auto _ : state) {
    c.sim.clear_trace();
    if (block) {
      for (int i = 0; i < kWrites; ++i) iom_wr(p, 1, uint32_t(0x1000 + i), i, 1);
      benchmark::DoNotOptimize(iom_exec(p, 1));
    } else {
      for (int i = 0; i < kWrites; ++i) iom_jvm_wr(p, 1, 0xFD001000u + 4u * uint32_t(i), i, 4);
    }
    commands = c.sim.commands().size();
  }
  state.counters["commands"] = double(commands);
  state.SetItemsProcessed(state.iterations() * kWrites);
}

void BM_ModuleWrites240AsOneBlock(benchmark::State& state) { run(state, true); }
void BM_ModuleWrites240Direct(benchmark::State& state) { run(state, false); }

} // namespace

BENCHMARK(BM_ModuleWrites240AsOneBlock);
BENCHMARK(BM_ModuleWrites240Direct);
BENCHMARK_MAIN();
