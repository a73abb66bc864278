#include <gtest/gtest.h>
#include "os/clock.h"

TEST(Clock, VirtualSleepAdvancesWithoutWaiting) {
  qor::VirtualClock vc;
  qor::set_clock(&vc);
  uint64_t t0 = qor::clock().now_us();
  qor::clock().sleep_us(4000000);
  EXPECT_GE(qor::clock().now_us() - t0, 4000000u);
  qor::set_clock(nullptr);
  EXPECT_FALSE(qor::clock().is_virtual());
}
