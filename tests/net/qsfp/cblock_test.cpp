// Stream control blocks of the QSFP network engine, run packet by packet by
// the simulated engine's sequencer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/qsfp/qsfp.h"
#include "platform/sim/net/sequencer.h"

namespace {

using qor::net::qsfp::swap;
using qor::sim::net::Sequencer;

constexpr uint32_t kMe = 0x0A010105;    // 10.1.1.5
constexpr uint32_t kGroup = 0xEF010101; // 239.1.1.1
constexpr uint32_t kOui = 0x104D77;

PKTSTRUCT stream(int pkty, const char* form, int64_t rate, uint32_t flgs = 0) {
  PKTSTRUCT r{};
  r.pkty = pkty;
  r.form[0] = form[0];
  r.form[1] = form[1];
  r.size = 1024;
  r.myip = kMe;
  r.mcip = kGroup;
  r.port = 7000;
  r.rate = rate;
  r.chan = 0x21;
  r.flgs = flgs;
  r.tcsec = 1000;
  r.ncps = 1;
  r.nfps = 1;
  r.ncpa = 1;
  r.oui = kOui;
  r.nmux = 1;
  return r;
}

struct Block {
  // The handle's context word is set by hand: the block reads it, and the
  // tests here build blocks without a port set-up.
  std::unique_ptr<QUBSTRUCT> h = std::make_unique<QUBSTRUCT>();
  uint32_t w[kCBlockWords];
  int end = 0;
  std::string out;
  explicit Block(const PKTSTRUCT& r, uint32_t vctx = 0) {
    for (uint32_t& x : w) x = 0xDEADBEEF;
    h->vctx = vctx;
    testing::internal::CaptureStdout();
    end = PKT_cblock(h.get(), &r, w);
    out = testing::internal::GetCapturedStdout();
  }
  int g() const { return int(w[1] & 0xFFFF); }
};

// Network-order header word i of a packet.
uint32_t net(const std::vector<uint32_t>& pkt, size_t i) { return swap(pkt.at(i)); }

TEST(QsfpCBlock, WholePicosecondsPerPacket) {
  Block b(stream(3, "SB", 10000000));
  ASSERT_GT(b.end, 0);
  EXPECT_EQ(b.h->qsfpcb, 102400000u);
  EXPECT_EQ(b.out, "");
  // QOR from word 19: 16 payload header words, G at 35.
  EXPECT_EQ(b.g(), 35);
  EXPECT_EQ(b.w[0], 36u << 16 | 1);
  EXPECT_EQ(b.w[35], 0x10010000u);
  EXPECT_EQ(b.w[19], 0x00676665u);
  EXPECT_EQ(b.w[21], 1024u);
  EXPECT_EQ(b.w[22], 0x21u << 16);
  EXPECT_EQ(b.w[23], 0x01450000u);
  EXPECT_EQ(b.w[24], uint32_t('S' | 'B' << 8));
  EXPECT_EQ(b.h->vctxh, 25);
  EXPECT_EQ(b.w[36], 0x08000008u);
  EXPECT_EQ(b.w[36 + 27], 0x80000000u | 256);
}

TEST(QsfpCBlock, WithoutOwnAddressNoUdpTemplate) {
  PKTSTRUCT r = stream(3, "SB", 10000000);
  r.myip = 0;
  Block b(r);
  EXPECT_EQ(b.g(), 24);
  EXPECT_EQ(b.w[8], 0x00676665u);
  EXPECT_EQ(b.w[25], 0x08000008u);
  EXPECT_EQ(b.w[25 + 16], 0x80000100u);
}

TEST(QsfpCBlock, VitaWithoutTrailerStreamOrClassId) {
  Block b(stream(5, "SB", 10000000, 0x07));
  ASSERT_GT(b.end, 0);
  EXPECT_EQ(b.w[19], 0x00600000u | (4 + 256));
  EXPECT_EQ(b.w[20], 1000u);
  EXPECT_EQ(b.h->vctxh, 20);
}

// 1024-byte complex 16-bit packets at 3 MHz: 85 333 333.33 ps a packet, so
// every third packet carries one picosecond more; the 4-bit packet count
// wraps at 16, and the time rolls over at 10^12 ps into the next second.
TEST(QsfpCBlock, VitaTimeStampsOverFortyPackets) {
  PKTSTRUCT r = stream(5, "CI", 3000000, 0x40);
  r.tcfrac = 3999000000u; // 999.75e9 ps
  Block b(r);
  ASSERT_GT(b.end, 0) << b.out;
  EXPECT_EQ(b.h->qsfpcb, 85333333u);
  Sequencer seq(b.w);
  uint32_t ramp = 0;
  uint64_t ps = 999750000000ull;
  uint32_t sec = 1000;
  for (int k = 0; k < 40; ++k) {
    const std::vector<uint32_t> pkt = seq.packet(ramp);
    ASSERT_EQ(pkt.size(), 11u + 7 + 256 + 1);
    const uint32_t hdr = net(pkt, 11);
    EXPECT_EQ(hdr >> 16 & 0xF, uint32_t(k % 16)) << k;
    EXPECT_EQ(hdr & 0xFFFF, 7u + 256 + 1);
    EXPECT_EQ(net(pkt, 12), 0x21u);
    EXPECT_EQ(net(pkt, 13), kOui);
    EXPECT_EQ(net(pkt, 14), 0x9000u | 15);
    EXPECT_EQ(net(pkt, 15), sec) << k;
    EXPECT_EQ(uint64_t(net(pkt, 16)) << 32 | net(pkt, 17), ps) << k;
    EXPECT_EQ(pkt.at(18), uint32_t(256 * k));
    ps += 85333333 + (k % 3 == 2 ? 1 : 0);
    if (ps >= 1000000000000ull) {
      ps -= 1000000000000ull;
      ++sec;
    }
  }
  EXPECT_EQ(sec, 1001u);
}

TEST(QsfpCBlock, ContextTemplates) {
  struct Case {
    uint32_t x;
    uint32_t cif0;
    uint32_t header;
  } cases[] = {
      {0x513, 0x08A00000, 0x4960000D},     // frequency, gain, rate
      {0x1010592, 0x09A08000, 0x49600010}, // and reference level, payload format
  };
  for (const Case& c : cases) {
    PKTSTRUCT r = stream(8, "SI", 10000000, 0x44);
    r.freq = 1500000000;
    r.gain = 3;
    Block b(r, c.x);
    ASSERT_GT(b.end, 0) << b.out;
    // Data header 19, stream id 20, time 21-23, trailer 24, scratch 25.
    const int i = b.h->vctxi;
    EXPECT_EQ(i, 26);
    EXPECT_EQ(swap(b.w[i]), c.header);
    EXPECT_EQ(swap(b.w[i + 1]), 0x21u);
    EXPECT_EQ(swap(b.w[i + 2]), kOui);
    EXPECT_EQ(swap(b.w[i + 4]), c.cif0);
    const int start = int(b.w[0] >> 24);
    EXPECT_GT(start, b.g());
    EXPECT_EQ(b.w[0] >> 5 & 1, c.x & 1);
    Sequencer seq(b.w);
    const std::vector<uint32_t> ctx = seq.context();
    // UDP template, 4 header words, 3 time words, CIF0 and the fields.
    const size_t fields = (c.header & 0xFFFF) - 8;
    ASSERT_EQ(ctx.size(), 11 + 4 + 3 + 1 + fields);
    EXPECT_EQ(net(ctx, 11), c.header);
    EXPECT_EQ(net(ctx, 18), c.cif0);
    // The frequency field: 1.5e9 Hz with 20 fraction bits.
    EXPECT_EQ(uint64_t(net(ctx, 19)) << 32 | net(ctx, 20), 1500000000ull << 20);
    // A second context packet counts on.
    EXPECT_EQ(net(seq.context(), 11), c.header | 0x10000);
  }
}

TEST(QsfpCBlock, SecondStreamOfAMultiplex) {
  PKTSTRUCT r = stream(5, "SB", 10000000, 0x40);
  r.nmux = 2;
  r.imux = 1;
  Block b(r, 0x513);
  ASSERT_GT(b.end, 0);
  EXPECT_EQ(b.w[0] >> 24, 0u);
  EXPECT_EQ(swap(b.w[19]) >> 16 & 0xF, 1u);
  EXPECT_EQ(uint64_t(swap(b.w[24])) << 32 | swap(b.w[25]), 102400000u);
  Sequencer seq(b.w);
  uint32_t ramp = 0;
  seq.packet(ramp);
  const std::vector<uint32_t> next = seq.packet(ramp);
  EXPECT_EQ(net(next, 11) >> 16 & 0xF, 3u);
  EXPECT_EQ(uint64_t(net(next, 16)) << 32 | net(next, 17), 3 * 102400000u);
}

TEST(QsfpCBlock, Messages) {
  PKTSTRUCT r = stream(3, "SB", 10000000);
  r.ncps = 4;
  r.ncpa = 3;
  EXPECT_NE(Block(r).out.find("NIO NCHAN=4 must be multiple of NCPA=3\n"), std::string::npos);
  PKTSTRUCT odd = stream(3, "SB", 7000000);
  EXPECT_NE(Block(odd).out.find("Non integral picoseconds/packet of 146285714.285714 on dev=0 type=0 index=0\n"),
            std::string::npos);
  PKTSTRUCT raw = stream(12, "SB", 10000000);
  EXPECT_EQ(Block(raw).out, "Unsupported packet type=12 in PKT_cblock - using raw\n");
}

// Blocks that would not fit or cannot be paced are refused whole.
TEST(QsfpCBlock, RefusedBlocksLeaveNothing) {
  PKTSTRUCT sdds = stream(4, "SI", 10000000, 0x40);
  sdds.ncps = 2;
  PKTSTRUCT bits = stream(3, "SP", 10000000);
  PKTSTRUCT still = stream(3, "SB", 0);
  for (const PKTSTRUCT& r : {sdds, bits, still}) {
    Block b(r);
    EXPECT_EQ(b.end, -1) << r.pkty;
    EXPECT_NE(b.out, "");
    EXPECT_EQ(b.w[0], 0xDEADBEEFu);
    EXPECT_EQ(b.w[255], 0xDEADBEEFu);
  }
}

// Headers built in the card's order (QOR and SDDS, network byte order
// flag 0x40 or not) step the channel where it was built: chan << 16 in
// header word 3 (QOR, byte 14) or 13 (SDDS, byte 54), so the word steps by
// 0x10000 a packet and comes back to 0 after four; its low half stays 0.
// SDDS without an own address (no UDP template): its header from block
// word 8, so word 13 is the 14th word sent.
TEST(QsfpCBlock, ChannelStepsWhereTheHeaderHoldsIt) {
  struct Case {
    int pkty;
    uint32_t flgs;
    bool own_ip;
    size_t sent; // index of the channel word among the words sent
  } cases[] = {{4, 0x40, false, 13}, {4, 0, false, 13}, {3, 0x40, true, 11 + 3}, {3, 0x40, false, 3}};
  for (const Case& k : cases) {
    PKTSTRUCT r = stream(k.pkty, "SI", 10000000, k.flgs);
    r.ncps = 4;
    r.chan = 0;
    if (!k.own_ip) r.myip = 0;
    Block b(r);
    ASSERT_GT(b.end, 0) << k.pkty << " " << k.flgs << b.out;
    Sequencer seq(b.w);
    uint32_t ramp = 0;
    for (uint32_t n = 0; n < 8; ++n)
      EXPECT_EQ(seq.packet(ramp).at(k.sent), (n % 4) << 16) << k.pkty << " " << k.flgs << " packet " << n;
  }
}

// Four channels stepped through consecutive addresses: the IPv4 header
// checksum steps in ones' complement, so every header stays valid when it
// passes 0xFFFF.
TEST(QsfpCBlock, SteppedChannelsKeepValidHeaders) {
  PKTSTRUCT r = stream(3, "SB", 10000000);
  r.ncps = 4;
  r.chan = 0;
  // A destination whose header checksum starts at 2 or below.
  for (uint32_t lo = 0; lo < 0x10000; ++lo) {
    if ((lo & 0xFF) > 0xF0) continue;
    r.mcip = 0x0A020000 | lo;
    uint32_t t[16] = {};
    PKT_ipeth(&r, t, 0, 1088, 0, kFrameUdp);
    if ((swap(t[6]) & 0xFFFF) <= 2) break;
  }
  Block b(r);
  ASSERT_GT(b.end, 0) << b.out;
  Sequencer seq(b.w);
  uint32_t ramp = 0;
  bool crossed = false;
  for (int k = 0; k < 12; ++k) {
    const std::vector<uint32_t> pkt = seq.packet(ramp);
    const auto* by = reinterpret_cast<const uint8_t*>(pkt.data());
    uint32_t s = 0;
    for (int i = 16; i < 36; i += 2) s += unsigned(by[i]) << 8 | by[i + 1];
    while (s > 0xFFFF) s = (s & 0xFFFF) + (s >> 16);
    EXPECT_EQ(s, 0xFFFFu) << k;
    crossed = crossed || (unsigned(by[26]) << 8 | by[27]) >= 0xFFF0;
    EXPECT_EQ(by[35], uint8_t((r.mcip + uint32_t(k % 4)) & 0xFF)) << k;
    EXPECT_EQ(by[7], uint8_t((r.mcip + uint32_t(k % 4)) & 0xFF)) << k;
    EXPECT_EQ(pkt.at(14) >> 16 & 0xFFF, uint32_t(k % 4)) << k;
  }
  EXPECT_TRUE(crossed);
}

} // namespace
