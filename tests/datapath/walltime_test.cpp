#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "os/clock.h"
#include "qub.h"
#include "support/capture.h"

namespace {

class WallClock : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    qor::os::set_clock(&clock_);
  }
  void TearDown() override {
    qor::os::set_clock(nullptr);
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  qor::os::VirtualClock clock_;
  bool had_tz_ = false;
  std::string old_tz_;
};

} // namespace

TEST_F(WallClock, EpochsDifferBy1950To1970) {
  clock_.set_wall(1700000000.25);
  const double unix = gettime();
  const double q = qub_time();
  EXPECT_NEAR(unix, 1700000000.25, 1e-5);
  EXPECT_NEAR(q - unix, 631152000.0, 1e-5);
}

TEST_F(WallClock, TimeText) {
  // 2045-01-01 00:00:00 UTC is 2366841600 Unix seconds.
  clock_.set_wall(2366841600.5);
  EXPECT_STREQ(qub_time_str(0), "2045:01:01::00:00:00");
  EXPECT_STREQ(qub_time_str(gettime()), "2045:01:01::00:00:00");
  // 2044-02-29 23:59:59 (a leap day): 2366841600 - 306 days - 1 s.
  EXPECT_STREQ(qub_time_str(2366841600.0 - 306 * 86400.0 - 1), "2044:02:29::23:59:59");
  setenv("TZ", "XXX-2", 1); // two hours east of UTC
  tzset();
  EXPECT_STREQ(qub_time_str(2366841600.0), "2045:01:01::02:00:00");
}

// A time that no time_t holds, or no number, gives an empty text and a
// message instead of a conversion out of range.
TEST_F(WallClock, TimeTextOutOfRange) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double t : {1e300, -1e300, 1e19, -1e19, inf, -inf, std::nan("")}) {
    SCOPED_TRACE(t);
    qor::test::Capture cap1;
    EXPECT_STREQ(qub_time_str(t), "");
    EXPECT_NE(cap1.text().find("out of range"), std::string::npos);
  }
  // Still good after it.
  EXPECT_STREQ(qub_time_str(2366841600.0), "2045:01:01::00:00:00");
}
