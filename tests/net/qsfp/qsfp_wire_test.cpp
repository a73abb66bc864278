// What the QSFP engine puts on the simulated wire, read back from a pcap
// file by tshark (installed by scripts/setup.sh) with checksum checks on:
// a ping through the PING key (ARP request and reply, echo request and
// reply), the JOIN and LEAVE keys' IGMP report and leave, and a VITA-49
// flow-control packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/qsfp/qsfp_fixture.h"
#include "support/tshark.h"

namespace {

using qor::test::have_tshark;
using qor::test::lines_of;
using qor::test::tshark_fields;

TEST(QsfpWire, TsharkReadsTheEnginesFrames) {
  ASSERT_TRUE(have_tshark()) << "tshark is missing: scripts/setup.sh installs it";
  qsfptest::QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,IPCONN1=239.1.2.3:5000,NIOACTL1=10.1.9.9:5001");
  ASSERT_TRUE(c.handle);
  c.nio->hosts.push_back({0x0A010203, 0x001122334455ull});
  std::string out;
  {
    qor::test::Capture cap;
    ASSERT_EQ(qub_setup_qsfp(c.p(), 1, -1, 16, 1000000, 0), 0);
    int32_t ip = 0x0302010A; // 10.1.2.3, first octet low
    EXPECT_EQ(qub_setkey(c.p(), 1, KEY_PING, &ip, 4), 1);
    // The engine counted the two answers in, and the two requests out.
    char line[256] = {};
    qub_qsfp_stats(c.p(), 1, line, 10);
    EXPECT_EQ(std::string(line),
              "QSFP-1 pkty=0 myip=10.1.1.5 xip=239.1.2.3 cpkt=0 icmp=1 igmp=0 arp=1 oth=0 ipkt=2 opkt=2");
    int32_t group = int32_t(0x030201EFu); // 239.1.2.3
    EXPECT_EQ(qub_setkey(c.p(), 1, KEY_JOIN, &group, 4), 1);
    EXPECT_EQ(qub_setkey(c.p(), 1, KEY_LEAVE, &group, 4), 1);
    EXPECT_EQ(qub_send_vctl(c.p(), 1, 0.5, 631152000.0 + 10), 0);
    out = cap.text();
  }
  EXPECT_NE(out.find("Ping of ip=0a010203 eth=001122334455 from ip=0a010105 on isfp=1 took "), std::string::npos)
      << out;
  const std::string got = tshark_fields(c.nio->wire, "-o ip.check_checksum:TRUE",
                                        {"arp.opcode", "ip.len", "ip.checksum.status", "icmp.type",
                                         "icmp.checksum.status", "igmp.type", "igmp.checksum.status", "udp.length"});
  // Fields: ARP operation; IPv4 length and checksum status (1: good); ICMP
  // type and checksum status; IGMP type and checksum status; UDP length.
  const std::vector<std::string> want = {
      "1,,,,,,,",        // ARP request
      "2,,,,,,,",        // the host's reply
      ",48,1,8,1,,,",    // echo request
      ",48,1,0,1,,,",    // the host's echo reply
      ",32,1,,,0x16,1,", // IGMP report
      ",32,1,,,0x17,1,", // IGMP leave
      ",104,1,,,,,84",   // flow control
  };
  EXPECT_EQ(lines_of(got), want) << got;
}

} // namespace

namespace {

// 1024-byte complex 16-bit packets at 3 MHz from a VITA-49 stream started
// 0.999 s into second 1,000,000: 256 samples a packet, 85,333,333.33 ps,
// so the time stamp steps by 85,333,333 ps with one more every third
// packet, and the second rolls over within 40 packets; the packet count
// wraps at 16, the stream identifier is 1, the class OUI 0x104D77. Every
// IPv4 header is valid. The context word 0x513 asks for a context packet at
// the rollover as well.
TEST(QsfpWire, VitaPacketsFromTheSequencer) {
  qsfptest::QsfpCard c("NIO=VRT,VCTX=1,IPADDR1=10.1.1.5,NIOA1=239.1.1.1:7000");
  ASSERT_TRUE(c.handle);
  {
    qor::test::Capture quiet;
    ASSERT_EQ(qub_setup_qsfp(c.p(), 1, 1, -16, 3000000, int(0x80000000u)), 0);
    ASSERT_EQ(qub_enable_qsfp(c.p(), 1, 1), 0);
    ASSERT_EQ(qub_tcupx_qsfp(c.p(), 1, 631152000 + 1000000, 0.999), 0);
  }
  EXPECT_EQ(c.p()->qsfpcb, 85333333u);
  c.nio->wire.frames.clear();
  ASSERT_EQ(c.nio->run(0, 0, 40), 41);
  // A gain key rewrites the context template's gain field (7 << 7) and, on
  // demand, the engine sends a context packet.
  {
    qor::test::Capture quiet;
    EXPECT_EQ(qub_setkeyl(c.p(), 1, KEY_RFGAIN, 7), 1);
  }
  ASSERT_EQ(c.nio->wire.frames.size(), 42u);
  const std::vector<uint8_t>& ctx = c.nio->wire.frames.back().bytes;
  ASSERT_GE(ctx.size(), 42u + 52u);
  auto word = [&](size_t i) {
    const size_t at = 42 + 4 * i;
    return uint32_t(ctx[at]) << 24 | uint32_t(ctx[at + 1]) << 16 | uint32_t(ctx[at + 2]) << 8 | ctx[at + 3];
  };
  EXPECT_EQ(word(0) & 0xFFF0FFFF, 0x49600000u | 13u); // context, class id, 13 words
  EXPECT_EQ(word(1), 1u);                             // stream identifier
  EXPECT_EQ(word(7), 0x08A00000u);                    // CIF0: bits 27, 23, 21
  EXPECT_EQ(word(10), 7u << 7);                       // gain

  const std::string got = tshark_fields(c.nio->wire, "-d udp.port==7000,vrt -o ip.check_checksum:TRUE",
                                        {"vrt.type", "ip.checksum.status", "udp.length", "vrt.seq", "vrt.sid",
                                         "vrt.oui", "vrt.ts_int", "vrt.ts_frac_picosecond"});
  std::vector<std::string> want;
  uint64_t sec = 1000000, ps0 = 999000000000ull;
  for (int k = 0; k < 40; ++k) {
    uint64_t ps = ps0 + uint64_t(k) * 85333333u + uint64_t(k / 3);
    uint64_t s = sec;
    if (ps >= 1000000000000ull) {
      ps -= 1000000000000ull;
      s += 1;
    }
    want.push_back("1,1,1064," + std::to_string(k % 16) + ",0x00000001,0x104d77," + std::to_string(s) + "," +
                   std::to_string(ps));
  }
  std::vector<std::string> data, context;
  for (const std::string& l : lines_of(got)) (l.rfind("1,", 0) == 0 ? data : context).push_back(l);
  EXPECT_EQ(data, want) << got;
  // The rollover's context packet and the key's: valid headers, stream 1.
  ASSERT_EQ(context.size(), 2u) << got;
  for (const std::string& l : context) EXPECT_EQ(l.rfind("4,1,", 0), 0u) << l;
}

} // namespace

namespace {

// The folded 16-bit sum of the data stream's IPv4 header (total length
// 1056 + 28, identification 0x05A7, TTL 64, UDP) from src to dst.
uint32_t header_sum(uint32_t src, uint32_t dst) {
  uint32_t s = 0x4500 + (1064 + 20) + 0x05A7 + 0x4011 + (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF);
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return s;
}

// Four channels in one stream: each packet goes to the next channel's
// group (the address and MAC step by one, the stream identifier too) and
// back to the first after the fourth. The source is chosen so that the
// header checksum steps across 0xFFFF on the way: every header stays valid.
TEST(QsfpWire, FourChannelStreamStepsItsHeaders) {
  const uint32_t group = 0xEF010210; // 239.1.2.16
  uint32_t src = 0;
  for (uint32_t x = 1; x < 0x10000 && src == 0; ++x)
    if (header_sum(0x0A010000 | x, group + 1) == 0xFFFF) src = 0x0A010000 | x;
  ASSERT_NE(src, 0u);
  char items[160];
  std::snprintf(items, sizeof items, "NIO=VRT,NCPS=4,IPADDR1=%u.%u.%u.%u,NIOA1=239.1.2.16:7000", src >> 24,
                src >> 16 & 0xFF, src >> 8 & 0xFF, src & 0xFF);
  qsfptest::QsfpCard c(items);
  ASSERT_TRUE(c.handle);
  {
    qor::test::Capture quiet;
    ASSERT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, int(0x80000000u)), 0);
    ASSERT_EQ(qub_enable_qsfp(c.p(), 1, 1), 0);
  }
  c.nio->wire.frames.clear();
  ASSERT_EQ(c.nio->run(0, 0, 8), 8);
  const std::string got = tshark_fields(c.nio->wire, "-d udp.port==7000,vrt -o ip.check_checksum:TRUE",
                                        {"eth.dst", "ip.dst", "ip.checksum.status", "vrt.sid"});
  std::vector<std::string> want;
  for (int k = 0; k < 8; ++k) {
    char l[96];
    std::snprintf(l, sizeof l, "01:00:5e:01:02:%02x,239.1.2.%d,1,0x%08x", 16 + k % 4, 16 + k % 4, k % 4);
    want.push_back(l);
  }
  EXPECT_EQ(lines_of(got), want) << got;
}

} // namespace

namespace {

// Paced: once armed, a 10 MHz stream of 1024-byte 8-bit packets goes out
// every 102.4 us of virtual time, time stamps 102,400,000 ps apart, and
// stops when the stream is stopped.
TEST(QsfpWire, PacedStreamFollowsVirtualTime) {
  qsfptest::QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,NIOA1=239.1.1.1:7000");
  ASSERT_TRUE(c.handle);
  c.nio->paced = true;
  qor::test::Capture quiet;
  ASSERT_EQ(qub_setup_qsfp(c.p(), 1, 1, 8, 10000000, int(0x80000000u)), 0);
  c.nio->wire.frames.clear();
  ASSERT_EQ(qub_enable_qsfp(c.p(), 1, 1), 0);
  const uint64_t t0 = c.card->now();
  qub_sleep(1024);
  const size_t n = c.nio->wire.frames.size();
  EXPECT_GE(n, 9u);
  EXPECT_LE(n, 11u);
  for (size_t k = 1; k < n; ++k) {
    const uint64_t d = c.nio->wire.frames[k].us - c.nio->wire.frames[k - 1].us;
    EXPECT_TRUE(d == 102 || d == 103) << k << ": " << d;
  }
  ASSERT_GE(n, 2u);
  EXPECT_GE(c.nio->wire.frames[0].us, t0 + 102);
  // Time stamps (network order at bytes 42 + 16 .. 42 + 23 of the frame).
  auto ps = [&](size_t k) {
    const auto& f = c.nio->wire.frames[k].bytes;
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | f[42 + 20 + i];
    return v;
  };
  EXPECT_EQ((ps(1) + 1000000000000ull - ps(0)) % 1000000000000ull, 102400000u);
  ASSERT_EQ(qub_enable_qsfp(c.p(), 1, 0), 0);
  qub_sleep(1024);
  EXPECT_EQ(c.nio->wire.frames.size(), n + 0); // the leave goes nowhere (no group frame loaded)
}

} // namespace
