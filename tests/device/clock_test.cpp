#include <gtest/gtest.h>

#include <vector>

#include "os/clock.h"

TEST(Clock, VirtualSleepAdvancesWithoutWaiting) {
  qor::VirtualClock vc;
  std::vector<uint64_t> seen;
  qor::VirtualClock::Timer watch(vc, [&](uint64_t now) { seen.push_back(now); });
  qor::set_clock(&vc);
  struct Restore {
    ~Restore() { qor::set_clock(nullptr); }
  } restore;
  EXPECT_TRUE(qor::clock().is_virtual());
  const double wall0 = qor::clock().wall();
  const uint64_t t0 = qor::clock().now_us();
  seen.clear();
  watch.at(t0 + 1);
  // About twelve days: a sleep that waited on the host would never let the
  // test finish.
  constexpr uint64_t kLong = uint64_t(1) << 40;
  qor::clock().sleep_us(kLong);
  // The sleep moved virtual time by all of it, and the simulation saw it.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), t0 + kLong);
  EXPECT_GE(qor::clock().now_us() - t0, kLong);
  EXPECT_GE(qor::clock().wall() - wall0, double(kLong) * 1e-6);
}

TEST(Clock, HostClockIsBackWhenTheVirtualOneGoes) {
  {
    qor::VirtualClock vc;
    qor::set_clock(&vc);
    EXPECT_EQ(&qor::clock(), &vc);
    qor::set_clock(nullptr);
  }
  EXPECT_FALSE(qor::clock().is_virtual());
}
