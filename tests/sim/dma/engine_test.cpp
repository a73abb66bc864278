// The simulated card's DMA engine against host memory: it fills a ring the
// platform knows and stops the channel once the ring is gone.
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/platform.h"
#include "sim/ramp_channel.h"

using qor::sim::CardDesc;
using qor::sim::Platform;

namespace {

using namespace simtest;

TEST(SimEngine, FillsTheRingThenStopsWhenTheRingIsGone) {
  Platform sim;
  auto& c = sim.add_card(0, CardDesc::of_type(3));
  std::vector<uint8_t> ring(4096, 0xEE);
  const uint64_t bus = queue_ramp(sim, c, ring, 3); // three passes
  sim.virtual_clock().advance(1);
  ASSERT_EQ(c.mem(kBlock + kStat), 1u);
  sim.virtual_clock().advance(1100); // four transfers: one pass
  for (uint32_t n = 0; n < 1024; ++n) ASSERT_EQ(ring_word(ring, n), n) << n;
  EXPECT_EQ(c.mem(kBlock + kToDo), 3u);
  sim.unregister_memory(bus);
  sim.virtual_clock().advance(300);
  EXPECT_EQ(c.mem(kBlock + kStat), 0u);
  EXPECT_EQ(c.mem(kBlock + kToDo), 0u);
}

} // namespace
