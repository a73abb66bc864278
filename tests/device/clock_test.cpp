#include <gtest/gtest.h>

#include <vector>

#include "os/clock.h"

TEST(Clock, VirtualSleepAdvancesWithoutWaiting) {
  qor::os::VirtualClock vc;
  std::vector<uint64_t> seen;
  qor::os::VirtualClock::Timer watch(vc, [&](uint64_t now) { seen.push_back(now); });
  qor::os::set_clock(&vc);
  struct Restore {
    ~Restore() { qor::os::set_clock(nullptr); }
  } restore;
  EXPECT_TRUE(qor::os::clock().is_virtual());
  const double wall0 = qor::os::clock().wall();
  const uint64_t t0 = qor::os::clock().now_us();
  seen.clear();
  watch.at(t0 + 1);
  // About twelve days: a sleep that waited on the host would never let the
  // test finish.
  constexpr uint64_t kLong = uint64_t(1) << 40;
  qor::os::clock().sleep_us(kLong);
  // The sleep moved virtual time by all of it, and the simulation saw it.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), t0 + kLong);
  EXPECT_GE(qor::os::clock().now_us() - t0, kLong);
  EXPECT_GE(qor::os::clock().wall() - wall0, double(kLong) * 1e-6);
}

TEST(Clock, HostClockIsBackWhenTheVirtualOneGoes) {
  {
    qor::os::VirtualClock vc;
    qor::os::set_clock(&vc);
    EXPECT_EQ(&qor::os::clock(), &vc);
    qor::os::set_clock(nullptr);
  }
  EXPECT_FALSE(qor::os::clock().is_virtual());
}
