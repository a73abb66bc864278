// Card commands per second through qub_acmd on a simulated card, and the
// cost of a card lock/unlock pair next to bare semaphore operations.
#include <benchmark/benchmark.h>

#include <memory>
#include <sys/sem.h>

#include "platform/sim/platform.h"
#include "qub.h"
#include "support/opened_card.h"

namespace {

using qor::sim::CardDesc;
using qor::sim::Platform;
using qor::test::Access;
using qor::test::OpenedCard;

// Times single card commands and lock pairs on a simulated card, then raw semaphore calls as a
// baseline. Each benchmark does its setup before the timed loop, and acmd serves both access
// paths, so these differ only in how the card is opened.
void acmd(benchmark::State& state, Access access) {
  OpenedCard c(CardDesc::of_type(5), {.access = access});
  if (!c.handle) {
    state.SkipWithError("the simulated card did not open");
    return;
  }
  c.card->set_mem(0x1000, 7);
  for (auto _ : state) {
    // Emptied on each pass so the trace holds one pass at most; this runs inside the timed loop,
    // so its cost counts too.
    c.sim.clear_trace();
    benchmark::DoNotOptimize(qub_acmd(&c.h, 2, 0x1000, 0, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AcmdDriver(benchmark::State& state) { acmd(state, Access::Driver); }
void BM_AcmdWindow(benchmark::State& state) { acmd(state, Access::Window); }

void BM_LockUnlockPair(benchmark::State& state) {
  OpenedCard c(CardDesc::of_type(5));
  QUBSTRUCT* h = &c.h;
  for (auto _ : state) {
    qub_lock(h, 3);
    qub_lock(h, 4);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RecursiveLockUnlockPair(benchmark::State& state) {
  OpenedCard c(CardDesc::of_type(5));
  QUBSTRUCT* h = &c.h;
  // Held across the whole loop so that each timed pair nests inside it; the call with 4 after the
  // loop balances it.
  qub_lock(h, 3);
  for (auto _ : state) {
    qub_lock(h, 3);
    qub_lock(h, 4);
  }
  qub_lock(h, 4);
  state.SetItemsProcessed(state.iterations());
}

void BM_BareSemop(benchmark::State& state) {
  Platform sim;
  int id = sim.semget(14);
  // Both operations apply atomically: wait for zero, then raise to 32767. The give subtracts the
  // same amount, returning to zero so the next take does not block.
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
