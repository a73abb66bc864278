// Card commands per second through qub_acmd on a simulated card, and the
// cost of a card lock/unlock pair next to bare semaphore operations.
#include <benchmark/benchmark.h>

#include <memory>
#include <sys/sem.h>

#include "support/handle.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

using qor::sim::Access;
using qor::sim::CardDesc;
using qor::sim::Platform;

void acmd(benchmark::State& state, Access access) {
  Platform sim;
  sim.add_card(0, CardDesc::of_type(5)).set_mem(0x1000, 7);
  auto h = std::make_unique<QUBSTRUCT>();
  if (!qor::sim::attach(*h, sim, 0, access)) {
    state.SkipWithError("no simulated card");
    return;
  }
  for (auto _ : state) {
    sim.clear_trace();
    benchmark::DoNotOptimize(qub_acmd(h.get(), 2, 0x1000, 0, 0));
  }
  state.SetItemsProcessed(state.iterations());
  qor::sim::detach(*h);
}

void BM_AcmdDriver(benchmark::State& state) { acmd(state, Access::Driver); }
void BM_AcmdWindow(benchmark::State& state) { acmd(state, Access::Window); }

void BM_LockUnlockPair(benchmark::State& state) {
  Platform sim;
  sim.add_card(0, CardDesc::of_type(5));
  auto h = std::make_unique<QUBSTRUCT>();
  qor::sim::attach(*h, sim, 0, Access::Driver);
  for (auto _ : state) {
    qub_lock(h.get(), 3);
    qub_lock(h.get(), 4);
  }
  state.SetItemsProcessed(state.iterations());
  qor::sim::detach(*h);
}

void BM_RecursiveLockUnlockPair(benchmark::State& state) {
  Platform sim;
  sim.add_card(0, CardDesc::of_type(5));
  auto h = std::make_unique<QUBSTRUCT>();
  qor::sim::attach(*h, sim, 0, Access::Driver);
  qub_lock(h.get(), 3);
  for (auto _ : state) {
    qub_lock(h.get(), 3);
    qub_lock(h.get(), 4);
  }
  qub_lock(h.get(), 4);
  state.SetItemsProcessed(state.iterations());
  qor::sim::detach(*h);
}

void BM_BareSemop(benchmark::State& state) {
  Platform sim;
  int id = sim.semget(14);
  sembuf take[2] = {{0, 0, 0}, {0, 32767, SEM_UNDO}};
  sembuf give{0, -32767, SEM_UNDO};
  for (auto _ : state) {
    ::semop(id, take, 2);
    ::semop(id, &give, 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("take + give, two semop calls");
}

BENCHMARK(BM_AcmdDriver);
BENCHMARK(BM_AcmdWindow);
BENCHMARK(BM_LockUnlockPair);
BENCHMARK(BM_RecursiveLockUnlockPair);
BENCHMARK(BM_BareSemop);

} // namespace

BENCHMARK_MAIN();
