// How fast a host consumer drains a running channel's ring through the
// streaming pointers (qub_dmaxfer, which follows the card with qub_dmaxptr),
// against a plain memcpy of the same bytes from the same ring.
//
// A simulated series-5 card runs a test-ramp channel in real time: its DMA
// engine writes the ring from a thread of its own at a fixed rate, on the
// host clock. Each iteration first waits (untimed) until the card has
// written the next piece, then times only the drain of that piece, so both
// benchmarks copy freshly written data of the same size from the same ring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "os/clock.h"
#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "support/opened_card.h"

namespace {

using namespace qor::datapath;
using Clock = std::chrono::steady_clock;

constexpr size_t kRing = 16u << 20;
constexpr double kRate = 1.0e9; // bytes per second written by the card

struct Stream {
  qor::test::OpenedCard card{qor::sim::CardDesc::of_type(6), {.items = "IOM=TEST,NOLOG=1,TIMEOUT=5"}};
  qor::sim::Platform& sim = card.sim;
  QUBSTRUCT& h = card.h;
  std::vector<uint8_t> mem;
  uint8_t* ring = nullptr;
  bool ok = false;

  Stream() {
    if (!card.handle) return;
    qor::set_clock(nullptr); // the host clock: waits are real, as in the real-time mode
    h.drvver = 512;          // the driver version comes through the key dispatch, not built yet
    int32_t* b = h.dmac[0];
    b[Type] = PT_RAMP;
    b[Port] = 1;
    b[Bits] = 16;
    b[Rate] = 1000000;
    b[Dec] = 1;
    h.flags |= QUBF_TEST;
    mem.assign(kRing + 64, 0);
    ring = mem.data() + (64 - reinterpret_cast<uintptr_t>(mem.data()) % 64) % 64;
    MAPSTRUCT map{};
    map.bytes = kRing;
    map.vaddr = ring;
    map.paddr = sim.register_memory(std::span<uint8_t>(ring, kRing));
    sim.card(0)->dma_engine().start_realtime(kRate);
    ok = qub_dmasetup(&h, 1, -1, &map, -1, 0) >= 1 && qub_dmafunc(&h, 1, -8) == 0 && qub_dmafunc(&h, 1, -2) == 0;
  }
  ~Stream() {
    qub_dmafunc(&h, 1, 0);
    sim.card(0)->dma_engine().stop_realtime();
  }
  // Waits until the card has written `bytes` past the stream index.
  void await(size_t bytes) {
    const int64_t si = h.sindex[0];
    for (;;) {
      const int64_t l = qub_dmafuncx(&h, 1, -4);
      const int64_t avail = l >= si ? l - si : l + int64_t(kRing) - si;
      if (l >= 0 && avail >= int64_t(bytes)) return;
    }
  }
};

void BM_StreamDrain(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  Stream s;
  if (!s.ok) {
    state.SkipWithError("channel did not start");
    return;
  }
  std::vector<uint8_t> buf(piece);
  for (auto _ : state) {
    s.await(piece);
    const auto t0 = Clock::now();
    const int n = qub_dmaxfer(&s.h, 1, buf.data(), int(piece), 0);
    const auto t1 = Clock::now();
    if (n != int(piece)) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(piece));
}

void BM_MemcpyDrain(benchmark::State& state) {
  const size_t piece = size_t(state.range(0));
  Stream s;
  if (!s.ok) {
    state.SkipWithError("channel did not start");
    return;
  }
  std::vector<uint8_t> buf(piece);
  for (auto _ : state) {
    s.await(piece);
    const int64_t si = s.h.sindex[0];
    const size_t first = std::min(piece, kRing - size_t(si));
    const auto t0 = Clock::now();
    std::memcpy(buf.data(), s.ring + si, first);
    if (first < piece) std::memcpy(buf.data() + first, s.ring, piece - first);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(buf.data());
    s.h.sindex[0] = int64_t((size_t(si) + piece) % kRing);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(piece));
}

BENCHMARK(BM_StreamDrain)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_MemcpyDrain)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
