// The trace keeps the latest events within its bound and counts the ones it
// let go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <vector>

#include "platform/sim/platform.h"

using qor::sim::CardDesc;
using qor::sim::Event;
using qor::sim::Platform;
using qor::sim::Trace;

namespace {

TEST(SimTrace, KeepsTheLatestAndCountsWhatItDropped) {
  Trace t(4);
  auto devnos = [&] {
    std::vector<int> out;
    for (const Event& e : t.all()) out.push_back(e.devno);
    return out;
  };
  for (int n = 0; n < 4; ++n) t.add(Event{.devno = n});
  // Four events just fill the bound of 4; only the next one pushes an event out.
  EXPECT_EQ(t.dropped(), 0u);
  t.add(Event{.devno = 4});
  t.add(Event{.devno = 5});
  // Six events into four places: 0 and 1 went, and the rest are listed oldest first.
  EXPECT_EQ(devnos(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(t.dropped(), 2u);
  t.clear();
  EXPECT_TRUE(t.all().empty());
  EXPECT_EQ(t.dropped(), 0u);
}

TEST(SimTrace, PlatformTellsHowManyRequestsFellOutOfItsTrace) {
  Platform sim;
  sim.add_card(0, CardDesc::of_type(5));
  const int fd = sim.open_node(qor::os::Node::card(0), O_RDWR);
  ASSERT_GE(fd, 0);
  int32_t word = 0;
  // The offset numbers the request, so the offsets still in the trace tell which requests went.
  auto request = [&](int32_t offset) {
    qor::hw::DriverBlock b{16, offset, &word, 4, 0};
    return sim.ioctl(fd, qor::hw::kDriverRequest, &b);
  };
  for (int32_t n = 0; n < 65536; ++n) ASSERT_EQ(request(n), 0);
  // 65536 requests exactly fill the trace: a place taken by adding the card or opening the node
  // would show here as a drop.
  EXPECT_EQ(sim.dropped_events(), 0u);
  for (int32_t n = 65536; n < 65539; ++n) ASSERT_EQ(request(n), 0);
  EXPECT_EQ(sim.dropped_events(), 3u);
  const auto reqs = sim.requests();
  ASSERT_EQ(reqs.size(), 65536u);
  EXPECT_EQ(reqs.front().offset, 3); // requests 0-2 went
  EXPECT_EQ(reqs.back().offset, 65538);
  sim.clear_trace();
  EXPECT_EQ(sim.dropped_events(), 0u);
  sim.close(fd);
}

} // namespace
