// The fake USB JTAG controller on its own: frames written byte by byte as
// the link's layout gives them (sync word 0x12345678, type, three argument
// words or the five words of a card command, all little-endian) are taken
// whole, whatever their words, and each gets one status word.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/sim/jtag/usbctl.h"

namespace {

// Little-endian bytes of the words.
std::vector<uint8_t> le(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
  return b;
}

uint32_t word_at(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

struct SimUsbController : testing::Test {
  int sv[2] = {-1, -1};
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0); }
  void TearDown() override { ::close(sv[0]); }
  void put(const std::vector<uint8_t>& b) { ASSERT_EQ(::write(sv[0], b.data(), b.size()), ssize_t(b.size())); }
  // The status words waiting on the host's end.
  std::vector<uint32_t> statuses() {
    std::vector<uint32_t> out;
    uint8_t b[64];
    ssize_t n = ::recv(sv[0], b, sizeof b, MSG_DONTWAIT);
    for (ssize_t i = 0; i + 4 <= n; i += 4) out.push_back(word_at(b + i));
    return out;
  }
};

TEST_F(SimUsbController, BlockFrameOfTheMostNegativeCountGetsItsMagnitude) {
  qor::sim::UsbController ctl(sv[1]);
  put(le({0x12345678, 21, 0, uint32_t(INT32_MIN), 1}));
  ctl.poll();
  EXPECT_EQ(statuses(), std::vector<uint32_t>{0x80000000u});
}

// Bytes before a sync word are dropped; a frame that arrives in pieces is
// taken once whole; a card-command frame carries five words.
TEST_F(SimUsbController, FramesAreTakenByTheLinkLayout) {
  qor::sim::UsbController ctl(sv[1]);
  ctl.jtag = [](uint32_t a, uint32_t d, uint32_t l) { return a ^ d ^ l; };
  ctl.card_cmd = [](const uint32_t c[5]) { return c[0] + c[1] + c[2] + c[3] + c[4]; };
  std::vector<uint8_t> noise = {0xAA, 0x78, 0x56};
  put(noise);
  put(le({0x12345678, 20, 0x380000DF, 0xFF240000, 0x2023000F}));
  const std::vector<uint8_t> cmd = le({0x12345678, 3, 17, 0x1000, 2, 4, 0x1013});
  put(std::vector<uint8_t>(cmd.begin(), cmd.begin() + 13));
  ctl.poll();
  ASSERT_EQ(ctl.frames.size(), 1u);
  EXPECT_EQ(ctl.frames[0].type, 20);
  EXPECT_EQ(ctl.frames[0].w[0], 0x380000DFu);
  EXPECT_EQ(ctl.frames[0].w[1], 0xFF240000u);
  EXPECT_EQ(ctl.frames[0].w[2], 0x2023000Fu);
  put(std::vector<uint8_t>(cmd.begin() + 13, cmd.end()));
  ctl.poll();
  ASSERT_EQ(ctl.frames.size(), 2u);
  EXPECT_EQ(ctl.frames[1].type, 3);
  EXPECT_EQ(ctl.frames[1].w[4], 0x1013u);
  // 0x380000DF ^ 0xFF240000 ^ 0x2023000F = 0xE70700D0; 17 + 0x1000 + 2 + 4 + 0x1013 = 0x202A.
  EXPECT_EQ(statuses(), (std::vector<uint32_t>{0xE70700D0u, 0x202Au}));
}

// A block read: the status is the word count, then the host's first data
// word, then the count's words back.
TEST_F(SimUsbController, BlockReadAnswersAfterTheFirstDataWord) {
  qor::sim::UsbController ctl(sv[1]);
  uint32_t first_seen = 0;
  ctl.bulk_read = [&](int, uint32_t, uint32_t, uint32_t first, std::vector<uint32_t>& out) {
    first_seen = first;
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0xB0 + uint32_t(i);
  };
  put(le({0x12345678, 21, 0, uint32_t(-3), 0x20230F0F}));
  ctl.poll();
  EXPECT_EQ(statuses(), std::vector<uint32_t>{3u});
  put(le({0x5A5A}));
  ctl.poll();
  EXPECT_EQ(first_seen, 0x5A5Au);
  EXPECT_EQ(statuses(), (std::vector<uint32_t>{0xB0, 0xB1, 0xB2}));
}

} // namespace
