// The QSFP engine's packet counters: the engine buffer read through the
// card's byte port holds the packets each channel took in and the frames it
// sent, and self-test 98 passes only when four channels each took in 4000
// packets around its DMA pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "card/boot_fixture.h"
#include "net/net.h"
#include "net/qsfp/engine.h"
#include "net/qsfp/qsfp.h"
#include "net/qsfp/qsfp_fixture.h"
#include "os/clock.h"

namespace {

using qor::sim::net::NioFeed;
using qsfptest::QsfpCard;

// The boot's firmware: the card's own code and the engine code.
void write_firmware(QsfpCard& c, fwtest::FwRoot& root) {
  const std::string name = boottest::BootCard::lower(getCardName(c.p()->type));
  root.write(root.dat("qor" + name + ".prm"), fwtest::prm(boottest::code_bytes(boottest::soft_code(24, 0x40))));
  root.write(root.dat("qornio.prm"), fwtest::prm(boottest::code_bytes(boottest::soft_code(16, 0x21))));
}

std::vector<int32_t> engine_buffer(QsfpCard& c) {
  std::vector<int32_t> w(32, -1);
  EXPECT_EQ(qub_dump_qsfp_buf(c.p(), -1, w.data()), 0);
  return w;
}

// Frames out count in words 16-23 and packets in in words 8-15, one word
// per engine channel; a port's reset clears its two words.
TEST(QsfpEngineBuffer, CountsFramesOutAndPacketsInPerChannel) {
  QsfpCard c("IPADDR2=10.1.1.6,IPADDR3=10.1.1.7");
  ASSERT_TRUE(c.handle);
  c.nio->feeds.push_back(NioFeed{.node = 0, .c = 1, .count = 5, .pace_us = 1000});
  qor::test::Capture quiet;
  ASSERT_EQ(qub_ifup_qsfp(c.p(), 8, 0), 8);
  ASSERT_EQ(qub_ifup_qsfp(c.p(), 8, 1), 8);
  // Port 3 (channel 2) joins a group twice (239.1.2.3, first octet low):
  // two reports out.
  ASSERT_EQ(qub_send_qsfp(c.p(), 3, 0x030201EFu, 1), 0);
  ASSERT_EQ(qub_send_qsfp(c.p(), 3, 0x030201EFu, 1), 0);
  // The feed's five packets reach port 2 (channel 1) over 5 ms.
  qor::os::clock().sleep_us(10000);
  std::vector<int32_t> w = engine_buffer(c);
  for (int ch = 0; ch < 8; ++ch) {
    EXPECT_EQ(w[size_t(8 + ch)], ch == 1 ? 5 : 0) << ch;
    EXPECT_EQ(w[size_t(16 + ch)], ch == 2 ? 2 : 0) << ch;
  }
  // The packets in went on the wire to port 2's address.
  int to_port2 = 0;
  for (const auto& f : c.nio->wire.frames)
    if (f.bytes.size() >= 34 && f.bytes[30] == 10 && f.bytes[31] == 1 && f.bytes[32] == 1 && f.bytes[33] == 6)
      ++to_port2;
  EXPECT_EQ(to_port2, 5);
  // A reset of the ports clears the counters.
  ASSERT_EQ(qub_ifup_qsfp(c.p(), 8, 0), 8);
  w = engine_buffer(c);
  for (int k = 8; k < 24; ++k) EXPECT_EQ(w[size_t(k)], 0) << k;
}

struct Snapshot {
  int counts[4]; // packets fed to engine channels 0-3 after the boot
  int result;
};

class SelfTestQsfpSnapshot : public testing::TestWithParam<Snapshot> {};

// Test 98 resets the card (the ports with it), reads the counters, runs one
// DMA pass and reads them again: its result is the number of channels 0-3
// whose packets-in word is not 4000.
TEST_P(SelfTestQsfpSnapshot, CountsChannelsNotAtFourThousand) {
  const Snapshot& k = GetParam();
  QsfpCard c("IOM=TEST,TIMEOUT=1,IPADDR1=10.1.1.5,IPADDR2=10.1.1.6,IPADDR3=10.1.1.7,IPADDR4=10.1.1.8");
  ASSERT_TRUE(c.handle);
  fwtest::FwRoot root;
  write_firmware(c, root);
  for (int ch = 0; ch < 4; ++ch)
    c.nio->feeds.push_back(NioFeed{.node = 0, .c = ch, .count = k.counts[ch], .pace_us = 100});
  // Packets taken in before the test's reset do not count.
  ASSERT_EQ(qub_ifup_qsfp(c.p(), 8, 1), 8);
  qor::os::clock().sleep_us(1000);
  ASSERT_GT(engine_buffer(c)[8], 0);
  std::string out;
  int res = 0;
  {
    qor::test::Capture cap;
    res = qub_test(c.p(), 98, 0);
    out = cap.text();
  }
  EXPECT_EQ(res, k.result) << out;
  EXPECT_NE(out.find("Testing QSFP config="), std::string::npos) << out;
  char line[128];
  std::snprintf(line, sizeof line, "NIO postDMA  port=-1  npkt1=%d npkt2=%d npkt3=%d npkt4=%d\n", k.counts[0],
                k.counts[1], k.counts[2], k.counts[3]);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // The counters started again from the reset: the first reading is below
  // what came in afterwards.
  const size_t pre = out.find("NIO preDMA  port=-1  npkt1=");
  ASSERT_NE(pre, std::string::npos) << out;
  EXPECT_LT(std::atoi(out.c_str() + pre + 27), k.counts[0]) << out;
}

INSTANTIATE_TEST_SUITE_P(Test98, SelfTestQsfpSnapshot,
                         testing::Values(Snapshot{{4000, 4000, 4000, 4000}, 0}, Snapshot{{4000, 3999, 4000, 4000}, 1},
                                         Snapshot{{4001, 4000, 4000, 0}, 2}));

} // namespace
