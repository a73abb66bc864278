// Packet banks: groups of packets behind the card packet header, the peer
// address moving on after each set of groups, over one socket or a pair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

#include "net/nio/bank.h"
#include "net/nio/nio.h"
#include "net/nio/nio_fixture.h"
#include "platform/sim/platform.h"
#include "support/capture.h"

namespace {

using niotest::Sock;
using qor::test::captured;

struct NioBank : ::testing::Test {
  qor::sim::Platform plat;
};

// The datagrams that reach fd: `want` of them, waiting up to 20 s for each
// (a pair's sending half runs on its own and can be late on a loaded
// machine), then any more already waiting.
std::vector<std::vector<uint8_t>> drain(int fd, size_t want) {
  std::vector<std::vector<uint8_t>> got;
  std::vector<uint8_t> buf(2048);
  for (;;) {
    if (got.size() < want) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 20000) <= 0) break;
    }
    const long n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) break;
    got.emplace_back(buf.begin(), buf.begin() + n);
  }
  return got;
}

uint32_t count_of(const std::vector<uint8_t>& d) {
  uint32_t v;
  std::memcpy(&v, d.data() + 4, 4);
  return v;
}
uint16_t channel_of(const std::vector<uint8_t>& d) {
  uint16_t v;
  std::memcpy(&v, d.data() + 14, 2);
  return v;
}

// Four groups of three 8-byte packets, two groups per address: the first
// peer (127.0.0.1) gets channels 1 and 2, the next (127.0.0.2) channels 3
// and 4; the count runs on from the header's 100 and starts again at each
// address. Over one socket and over a pair alike; one socket answers with
// the bytes sent (12 datagrams of 64 + 8 bytes), a pair with its join
// status, 0.
TEST_F(NioBank, GroupsGoToTheirAddressesWithChannelAndCount) {
  for (const int flags : {0, int(NIO_PAIR)}) {
    Sock a(SOCK_DGRAM, "127.0.0.1");
    ASSERT_GE(a.fd, 0);
    Sock b(SOCK_DGRAM, "127.0.0.2", a.port());
    ASSERT_GE(b.fd, 0);
    const int base = niotest::pair_base();
    ASSERT_NE(base, 0);
    const std::string addr = "udp:127.0.0.1:" + std::to_string(base) + "/127.0.0.1:" + std::to_string(a.port());
    int s = 0;
    captured([&] { s = nioOpen(addr.c_str(), 0, flags); }); // a pair reports its buffer sizes
    ASSERT_GT(s, 0) << flags;
    ASSERT_EQ(qor::net::nio::pair_of(s) > 0, flags != 0);

    uint8_t header[64] = {};
    header[0] = 0xAB;
    const uint32_t start = 100;
    std::memcpy(header + 4, &start, 4);
    uint8_t kept[64];
    std::memcpy(kept, header, 64);
    std::vector<uint8_t> data(96);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    const std::vector<uint8_t> data_kept = data;

    EXPECT_EQ(nioSendBank(s, 4, 2, header, 64, 8, data.data(), 96, 0), flags != 0 ? 0 : 12 * 72) << flags;
    EXPECT_EQ(std::memcmp(header, kept, 64), 0);
    EXPECT_EQ(data, data_kept);

    const auto first = drain(a.fd, 6);
    const auto second = drain(b.fd, 6);
    ASSERT_EQ(first.size(), 6u) << flags;
    ASSERT_EQ(second.size(), 6u) << flags;
    for (int i = 0; i < 12; ++i) {
      const auto& d = i < 6 ? first[size_t(i)] : second[size_t(i - 6)];
      ASSERT_EQ(d.size(), 72u);
      EXPECT_EQ(d[0], 0xAB);
      EXPECT_EQ(channel_of(d), i / 3 + 1) << i;
      EXPECT_EQ(count_of(d), 100u + uint32_t(i % 6)) << i;
      for (int k = 0; k < 8; ++k) EXPECT_EQ(d[size_t(64 + k)], i * 8 + k) << i;
    }
    EXPECT_EQ(nioClose(s), 0);
  }
}

TEST_F(NioBank, UnevenBanksAreRefused) {
  Sock a(SOCK_DGRAM, "127.0.0.1");
  const int s = nioOpen(("udp:127.0.0.1:0/127.0.0.1:" + std::to_string(a.port())).c_str(), 0, 0);
  ASSERT_GT(s, 0);
  uint8_t header[64] = {};
  std::vector<uint8_t> data(96);
  struct Case {
    int groups, payload;
    long total;
  };
  for (const Case c : {Case{4, 8, 100}, Case{3, 8, 96}, Case{4, 7, 96}, Case{0, 8, 96}, Case{4, 0, 96}}) {
    long r = 0;
    const std::string said =
        captured([&] { r = nioSendBank(s, c.groups, 2, header, 64, c.payload, data.data(), c.total, 0); });
    EXPECT_EQ(r, -1) << c.groups << " " << c.payload << " " << c.total;
    EXPECT_NE(said.find("nioSendBank"), std::string::npos) << said;
  }
  EXPECT_TRUE(drain(a.fd, 0).empty());
  EXPECT_EQ(nioClose(s), 0);
}

} // namespace
