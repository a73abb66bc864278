// Frame templates of the QSFP network engine, read back byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "net/qsfp/qsfp.h"

namespace {

PKTSTRUCT record(uint32_t myip, uint32_t mcip, int64_t eth = 0) {
  PKTSTRUCT r{};
  r.myip = myip;
  r.mcip = mcip;
  r.port = 7000;
  r.eth = eth;
  return r;
}

struct Frame {
  uint32_t w[40] = {};
  int end = 0;
  const uint8_t* b() const { return reinterpret_cast<const uint8_t*>(w + 2); }
  unsigned be16(int at) const { return unsigned(b()[at]) << 8 | b()[at + 1]; }
  uint64_t mac(int at) const {
    uint64_t m = 0;
    for (int i = 0; i < 6; ++i) m = m << 8 | b()[at + i];
    return m;
  }
  unsigned prefix() const { return b()[0] | unsigned(b()[1]) << 8; }
};

// Frames built from word 2 (the index is honoured).
Frame build(const PKTSTRUCT& r, int a, int b, int type) {
  Frame f;
  f.end = PKT_ipeth(&r, f.w, 2, a, b, type);
  return f;
}

// The Internet checksum check written out: the 16-bit big-endian sum of the
// covered bytes (checksum included), carries folded, is 0xFFFF when valid.
bool sum_ok(const uint8_t* p, int bytes) {
  uint32_t s = 0;
  for (int i = 0; i < bytes; i += 2) s += unsigned(p[i]) << 8 | p[i + 1];
  while (s > 0xFFFF) s = (s & 0xFFFF) + (s >> 16);
  return s == 0xFFFF;
}

constexpr uint32_t kMe = 0x0A010105;     // 10.1.1.5
constexpr uint32_t kGroup = 0xEF010203;  // 239.1.2.3
constexpr int64_t kEth = 0x001122334455; // a known destination

TEST(QsfpFrame, DestinationMacs) {
  struct Case {
    uint32_t mcip;
    int64_t eth;
    uint64_t mac;
  } cases[] = {
      {0xFFFFFFFF, kEth, 0xFFFFFFFFFFFF}, // no destination: broadcast even with a MAC
      {kGroup, 0, 0x01005E010203},        // multicast MAC from the group
      {0xEF810203, -1, 0x01005E010203},   // only the low 23 bits of the group
      {0x0A010203, kEth, kEth},           // a known unicast MAC
  };
  for (const Case& c : cases) {
    const Frame f = build(record(kMe, c.mcip, c.eth), 100, 0, kFrameUdp);
    EXPECT_EQ(f.mac(2), c.mac) << std::hex << c.mcip;
    EXPECT_EQ(f.mac(8), 0x5A700A010105u);
  }
}

TEST(QsfpFrame, UdpHeader) {
  const Frame f = build(record(kMe, kGroup), 1056, 0, kFrameUdp);
  EXPECT_EQ(f.end, 13);
  EXPECT_EQ(f.prefix(), 2u + 14 + 20 + 8 + 1056);
  EXPECT_EQ(f.be16(14), 0x0800u);
  EXPECT_EQ(f.be16(16), 0x4500u);
  EXPECT_EQ(f.be16(18), 1056u + 28);
  EXPECT_EQ(f.be16(20), 0x05A7u);
  EXPECT_EQ(f.be16(24), 0x4011u); // TTL 64, UDP
  EXPECT_TRUE(sum_ok(f.b() + 16, 20));
  EXPECT_EQ(f.be16(36), 7000u);
  EXPECT_EQ(f.be16(38), 7000u);
  EXPECT_EQ(f.be16(40), 1064u);
  EXPECT_EQ(f.be16(42), 0u);
  // A header that holds its checksum sums to nothing.
  EXPECT_EQ(oneschksum(f.b() + 16, 10), 0);
}

// A 64-byte control frame (16 words from index 2) to mac, its 16-bit
// network-order fields at the byte offsets given, zeros from byte zeros on.
void expect_control(const Frame& f, uint64_t mac, std::initializer_list<std::pair<int, unsigned>> fields, int zeros) {
  EXPECT_EQ(f.end, 2 + 16);
  EXPECT_EQ(f.prefix(), 64u);
  EXPECT_EQ(f.mac(2), mac);
  for (auto [at, v] : fields) EXPECT_EQ(f.be16(at), v) << "byte " << at;
  for (int i = zeros; i < 64; ++i) EXPECT_EQ(f.b()[i], 0) << i;
}

TEST(QsfpFrame, ArpRequestIsBroadcast) {
  const Frame f = build(record(kMe, 0x0A010203, kEth), 0, 20, kFrameArp);
  // Ethernet/IPv4, lengths 6 and 4, request; sender 10.1.1.5, target 10.1.2.3.
  expect_control(f, 0xFFFFFFFFFFFF,
                 {{14, 0x0806},
                  {16, 1},
                  {18, 0x0800},
                  {20, 0x0604},
                  {22, 1},
                  {30, 0x0A01},
                  {32, 0x0105},
                  {40, 0x0A01},
                  {42, 0x0203}},
                 44);
  EXPECT_EQ(f.mac(24), 0x5A700A010105u);
  EXPECT_EQ(f.mac(34), 0u);
}

TEST(QsfpFrame, EchoRequest) {
  Frame f;
  std::memset(f.w, 0xEE, sizeof f.w);
  const PKTSTRUCT r = record(kMe, 0x0A010203, kEth);
  f.end = PKT_ipeth(&r, f.w, 2, 0, 20, kFrameIcmp);
  // Length 48, don't fragment, ICMP; 08 00, checksum, 05 A7, 00 01:
  // 0x0800 + 0x05A7 + 0x0001 = 0x0DA8, complemented 0xF257.
  expect_control(f, kEth, {{14, 0x0800}, {18, 48}, {22, 0x4000}, {36, 0x0800}, {38, 0xF257}, {40, 0x05A7}, {42, 1}},
                 44);
  EXPECT_EQ(f.b()[25], 1);
  EXPECT_TRUE(sum_ok(f.b() + 16, 20));
  EXPECT_EQ(f.w[18], 0xEEEEEEEEu); // nothing past the 16 words
}

// The datagram is the 24-byte header and the 8-byte report; the leave word
// and the zeros behind it are Ethernet padding.
TEST(QsfpFrame, IgmpReportAndLeave) {
  const Frame f = build(record(kMe, kGroup), 0, 16, kFrameIgmp);
  // Header of 6 words, length 32, TTL 1, IGMP, Router Alert. Report:
  // 0x1600 + 0xEF01 + 0x0203 folded 0x0705; the leave word at index + 12:
  // 0x1700 + 0xEF01 + 0x0203 folded 0x0805.
  expect_control(f, 0x01005E010203,
                 {{16, 0x4600},
                  {18, 32},
                  {22, 0x4000},
                  {24, 0x0102},
                  {36, 0x9404},
                  {38, 0},
                  {40, 0x1600},
                  {42, 0xF8FA},
                  {44, 0xEF01},
                  {46, 0x0203},
                  {48, 0x1700},
                  {50, 0xF7FA}},
                 52);
  EXPECT_TRUE(sum_ok(f.b() + 16, 24));
}

TEST(QsfpFrame, OtherTypeWritesTheEthernetPartOnly) {
  Frame f;
  std::memset(f.w, 0xEE, sizeof f.w);
  const PKTSTRUCT r = record(kMe, kGroup);
  f.end = PKT_ipeth(&r, f.w, 2, 0, 0, 6);
  EXPECT_EQ(f.end, 6);
  EXPECT_EQ(f.be16(14), 0x0800u);
  EXPECT_EQ(f.w[6], 0xEEEEEEEEu);
}

// Reflected CRC-32 from a bit inside the first word: "123456789" behind
// three bytes that are skipped gives the well-known 0xCBF43926 once
// complemented.
TEST(QsfpFrame, CrcFromABitOffset) {
  uint32_t w[3];
  std::memcpy(w, "xyz123456789", 12);
  EXPECT_EQ(PKT_checksum(w, 3, 24, 0xFFFFFFFF) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(PKT_checksum(w, 0, 0, 0x1234), 0x1234u);
}

TEST(QsfpFrame, Swap) { EXPECT_EQ(qor::net::qsfp::swap(0x11223344), 0x44332211u); }

} // namespace
