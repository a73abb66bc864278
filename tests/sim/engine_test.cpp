// The simulated card's DMA engine against host memory: it fills a ring the
// platform knows and stops the channel once the ring is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sim/dmaengine.h"
#include "platform/sim/platform.h"

using qor::sim::CardDesc;
using qor::sim::Platform;

namespace {

// Channel 1 of a series-3 card: block at base | 0x7000, queue at base | 0x7F80.
constexpr uint32_t kBlock = 0x27000, kQueue = 0x27F80;
constexpr uint32_t kHaddr = 0, kHsize = 1, kStat = 8, kDir = 9, kToDo = 10, kHxfer = 24;

TEST(SimEngine, FillsTheRingThenStopsWhenTheRingIsGone) {
  Platform sim;
  auto& c = sim.add_card(0, CardDesc::of_type(3));
  std::vector<uint8_t> ring(4096, 0xEE);
  const uint64_t bus = sim.register_memory(ring);
  c.dma_engine().set_rate(4e6);  // one 1 KB transfer every 256 us
  c.set_mem(kBlock + kHaddr, uint32_t(bus >> 2));
  c.set_mem(kBlock + kHsize, 1024);  // host units of 4 bytes
  c.set_mem(kBlock + kHxfer, 256);
  c.set_mem(kBlock + kDir, uint32_t(-1));  // input: the test ramp
  c.set_mem(kBlock + kToDo, 3);             // three passes
  c.set_mem(kQueue, kBlock);
  sim.virtual_clock().advance(1);
  ASSERT_EQ(c.mem(kBlock + kStat), 1u);
  sim.virtual_clock().advance(1100);  // four transfers: one pass
  for (uint32_t n = 0; n < 1024; ++n) {
    uint32_t v;
    std::memcpy(&v, ring.data() + 4 * n, 4);
    ASSERT_EQ(v, n) << n;
  }
  EXPECT_EQ(c.mem(kBlock + kToDo), 3u);
  sim.unregister_memory(bus);
  sim.virtual_clock().advance(300);
  EXPECT_EQ(c.mem(kBlock + kStat), 0u);
  EXPECT_EQ(c.mem(kBlock + kToDo), 0u);
}

} // namespace
