// The simulated platform used from several threads at once: cards are added
// while another card's DMA engine moves data in virtual time. Under
// ThreadSanitizer this checks the one lock order (card first, platform
// second); everywhere it checks that no card and no transfer is lost.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/sim/dmaengine.h"
#include "platform/sim/platform.h"

using qor::sim::CardDesc;
using qor::sim::Platform;

namespace {

// Channel 1 of a series-3 card: block at base | 0x7000, queue at base | 0x7F80.
constexpr uint32_t kBlock = 0x27000, kQueue = 0x27F80;
constexpr uint32_t kHaddr = 0, kHsize = 1, kHcycle = 3, kDir = 9, kToDo = 10, kHxfer = 24;

TEST(SimThreads, CardsAddedWhileAnotherCardStreams) {
  Platform sim;
  auto& c = sim.add_card(0, CardDesc::of_type(3));
  std::vector<uint8_t> ring(4096, 0);
  const uint64_t bus = sim.register_memory(ring);
  c.dma_engine().set_rate(4e6);  // one 1 KB transfer every 256 us: a pass of the ring every 1024 us
  c.set_mem(kBlock + kHaddr, uint32_t(bus >> 2));
  c.set_mem(kBlock + kHsize, 1024);
  c.set_mem(kBlock + kHxfer, 256);
  c.set_mem(kBlock + kDir, uint32_t(-1));
  c.set_mem(kBlock + kToDo, uint32_t(-2));  // runs until stopped
  c.set_mem(kQueue, kBlock);
  sim.virtual_clock().advance(1);
  const uint64_t t0 = sim.virtual_clock().time_us();

  std::thread streaming([&] {
    for (int i = 0; i < 1024; ++i) sim.virtual_clock().advance(10);  // 10 passes of the ring
  });
  std::thread adding([&] {
    for (int n = 1; n <= 12; ++n) sim.add_card(n, CardDesc::of_type(n % 2 ? 5 : 3));
  });
  streaming.join();
  adding.join();

  EXPECT_EQ(sim.virtual_clock().time_us() - t0, 10240u);
  for (int n = 0; n <= 12; ++n) EXPECT_NE(sim.card(n), nullptr) << n;
  EXPECT_EQ(c.mem(kBlock + kHcycle), 10u);
  uint32_t last;
  std::memcpy(&last, ring.data() + 4092, 4);
  EXPECT_EQ(last, 10u * 1024u - 1u);  // ramp word of the last word of the tenth pass
  sim.unregister_memory(bus);
}

} // namespace
