// The fake USB JTAG controller on its own: frames from the link, whatever
// their words, get a status word and no crash.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sim/jtag/usbctl.h"

namespace {

TEST(SimUsbController, BlockFrameOfTheMostNegativeCountGetsItsMagnitude) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  qor::sim::UsbController ctl(sv[1]);
  std::array<uint8_t, qor::usb::kMaxFrame> frame{};
  const size_t len = qor::usb::encode_frame(frame, qor::usb::kBulk, 0, uint32_t(INT32_MIN), 1, {});
  ASSERT_EQ(::write(sv[0], frame.data(), len), ssize_t(len));
  ctl.poll();
  uint8_t status[4] = {};
  ASSERT_EQ(::read(sv[0], status, 4), 4);
  EXPECT_EQ(qor::usb::get_le(status), 0x80000000u);
  ::close(sv[0]);
}

} // namespace
