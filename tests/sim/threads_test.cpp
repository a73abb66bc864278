// The simulated platform used from several threads at once: cards are added
// while another card's DMA engine moves data in virtual time. Under
// ThreadSanitizer this checks the one lock order (card first, platform
// second); everywhere it checks that no card and no transfer is lost.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sim/platform.h"
#include "sim/ramp_channel.h"

using qor::sim::CardDesc;
using qor::sim::Platform;

namespace {

using namespace simtest;

TEST(SimThreads, CardsAddedWhileAnotherCardStreams) {
  Platform sim;
  auto& c = sim.add_card(0, CardDesc::of_type(3));
  std::vector<uint8_t> ring(4096, 0);
  const uint64_t bus = queue_ramp(sim, c, ring, -2); // runs until stopped: a pass of the ring every 1024 us
  sim.virtual_clock().advance(1);
  const uint64_t t0 = sim.virtual_clock().time_us();

  std::thread streaming([&] {
    for (int i = 0; i < 1024; ++i) sim.virtual_clock().advance(10); // 10 passes of the ring
  });
  std::thread adding([&] {
    for (int n = 1; n <= 12; ++n) sim.add_card(n, CardDesc::of_type(n % 2 ? 5 : 3));
  });
  streaming.join();
  adding.join();

  EXPECT_EQ(sim.virtual_clock().time_us() - t0, 10240u);
  for (int n = 0; n <= 12; ++n) EXPECT_NE(sim.card(n), nullptr) << n;
  EXPECT_EQ(c.mem(kBlock + kHcycle), 10u);
  EXPECT_EQ(ring_word(ring, 1023), 10u * 1024u - 1u); // ramp word of the last word of the tenth pass
  sim.unregister_memory(bus);
}

} // namespace
