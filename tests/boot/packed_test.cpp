// Packed images: hand-built streams decode as the format says, round trips,
// and malformed data is refused without reading or writing out of bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qub.h"
#include "support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stream holds no length of its own: out.size() tells the decoder how many symbols to produce,
// so callers must size out first. A full decode returns that size, a refusal -1.
int unpack(const Bytes& in, Bytes& out) {
  return qub_compress(in.data(), int(in.size()), out.data(), int(out.size()), 0);
}

TEST(Packed, HandBuiltTwoLeafStream) {
  // Tree: inner 0, leaf 1 'A' (0x41), leaf 1 'B' (0x42); codes A=0 B=1 B=1 A=0:
  // 0 101000001 101000010 0110 -> 01010000 01101000 0100110(0)
  const Bytes in = {0x50, 0x68, 0x4C};
  Bytes out(4);
  EXPECT_EQ(unpack(in, out), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABBA");
}

// The second inner node's two leaves come before z, so the tree is read depth first with the 0
// branch ahead of the 1 branch.
TEST(Packed, HandBuiltThreeLevelStream) {
  // Tree: inner, inner, leaf 'x' (0x78), leaf 'y' (0x79), leaf 'z' (0x7A);
  // codes x=00 y=01 z=1; "zyx" = 1 01 00.
  // 0 0 101111000 101111001 101111010 1 01 00
  // 00101111 00010111 10011011 11010101 00(000000)
  const Bytes in = {0x2F, 0x17, 0x9B, 0xD5, 0x00};
  Bytes out(3);
  EXPECT_EQ(unpack(in, out), 3);
  EXPECT_EQ(std::string(out.begin(), out.end()), "zyx");
}

TEST(Packed, OneLeafRepeatsItsSymbolWithoutCodeBits) {
  // Leaf 1 'Q' (0x51): 101010001 -> 10101000 1(0000000)
  const Bytes in = {0xA8, 0x80};
  Bytes out(1000);
  EXPECT_EQ(unpack(in, out), 1000);
  EXPECT_EQ(out, Bytes(1000, 'Q'));
}

TEST(Packed, CodesPastTheEndAreRefused) {
  const Bytes in = {0x50, 0x68, 0x4C}; // holds 4 codes and 1 pad bit
  // The tree takes 19 of the 24 bits, leaving five one-bit codes. The zero pad bit reads as a
  // fifth symbol, A, so the shortage only shows from the sixth on.
  Bytes out(6);
  std::string msg = qor::test::captured([&] { EXPECT_EQ(unpack(in, out), -1); });
  EXPECT_NE(msg.find("Err: packed image ends inside a code"), std::string::npos) << msg;
}

TEST(Packed, TreeOfMoreThan511NodesIsRefused) {
  // 1600 zero bits hold far more than 511 nodes, so the node limit is hit before the input runs
  // out. 511 is a full tree: 256 leaves and 255 inner nodes.
  const Bytes in(200, 0x00); // inner nodes without end
  Bytes out(8);
  std::string msg = qor::test::captured([&] { EXPECT_EQ(unpack(in, out), -1); });
  EXPECT_NE(msg.find("more than 511 nodes"), std::string::npos) << msg;
}

TEST(Packed, TruncatedTreeIsRefused) {
  // 0x50 is 0 1 010000: an inner node, a leaf flag and only six of the symbol's eight bits.
  const Bytes in = {0x50};
  Bytes out(4);
  std::string msg = qor::test::captured([&] { EXPECT_EQ(unpack(in, out), -1); });
  EXPECT_NE(msg.find("ends inside its code tree"), std::string::npos) << msg;
}

Bytes pack(const Bytes& in) {
  // The largest tree takes 255 + 256 * 9 = 2559 bits, or 320 bytes. The slack covers it as long as
  // the codes average no more than 8 bits a symbol.
  Bytes out(in.size() + 320);
  int n = qub_compress(in.data(), int(in.size()), out.data(), int(out.size()), 1);
  EXPECT_GE(n, 0);
  // EXPECT_GE does not stop the function, so a -1 is clamped to 0 here; cast to size_t it would
  // ask for an enormous vector.
  out.resize(size_t(std::max(n, 0)));
  return out;
}

struct RoundTrip {
  const char* what;
  Bytes data;
};

Bytes all_symbols() {
  Bytes b(70000);
  std::mt19937 rng(7);
  // Counting through the first 256 bytes guarantees that each symbol occurs, whatever the
  // generator yields after that.
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i < 256 ? i : rng() % 256);
  return b;
}
Bytes skewed() {
  Bytes b(50000);
  std::mt19937 rng(11);
  std::geometric_distribution<int> g(0.3);
  // Small values dominate (0 about 30%, 1 about 21%), which calls for codes of unequal length. The
  // clamp comes before the cast, so a large draw cannot wrap to a small symbol.
  for (uint8_t& x : b) x = uint8_t(std::min(g(rng), 255));
  return b;
}

class PackedRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(PackedRoundTrip, TwoPasses) {
  const Bytes& d = GetParam().data;
  const Bytes once = pack(d);
  const Bytes twice = pack(once);
  // Each buffer gets the exact size of the data it must reproduce, as the streams do not record
  // it.
  Bytes mid(once.size()), back(d.size());
  ASSERT_EQ(unpack(twice, mid), int(mid.size())) << GetParam().what;
  EXPECT_EQ(mid, once);
  ASSERT_EQ(unpack(once, back), int(back.size()));
  EXPECT_EQ(back, d) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Packed, PackedRoundTrip,
                         testing::Values(RoundTrip{"one leaf", Bytes(4096, 0x5A)},
                                         RoundTrip{"256 symbols", all_symbols()}, RoundTrip{"skewed", skewed()},
                                         RoundTrip{"one byte", Bytes{7}},
                                         RoundTrip{"two symbols", Bytes{1, 2, 2, 1, 1, 1}}));

TEST(Packed, OneLeafPacksToTwoBytes) {
  const Bytes p = pack(Bytes(100, 'Q'));
  EXPECT_EQ(p, (Bytes{0xA8, 0x80}));
}

TEST(Packed, PackRefusesASmallOutput) {
  const Bytes d = all_symbols();
  // A tree for 256 symbols alone needs 320 bytes, so 100 cannot be enough.
  Bytes out(100);
  std::string msg = qor::test::captured(
      [&] { EXPECT_EQ(qub_compress(d.data(), int(d.size()), out.data(), int(out.size()), 1), -1); });
  EXPECT_NE(msg.find("does not fit"), std::string::npos);
}

TEST(Packed, BadArgumentsAreRefused) {
  Bytes out(4);
  qor::test::Capture quiet;
  EXPECT_EQ(qub_compress(nullptr, 4, out.data(), 4, 0), -1);
  EXPECT_EQ(qub_compress(out.data(), -1, out.data(), 4, 0), -1);
  EXPECT_EQ(qub_compress(out.data(), 4, nullptr, 4, 0), -1);
}

// Thousands of damaged streams: truncated, bit-flipped, random. Each is
// either decoded into exactly the output size or refused with -1; the
// buffers are exact, so the sanitizers see any overrun.
TEST(PackedFuzz, DamagedStreamsNeverOverrun) {
  std::mt19937 rng(20261214);
  int refused = 0, decoded = 0;
  qor::test::Capture quiet;
  for (int c = 0; c < 4000; ++c) {
    const size_t n = 1 + rng() % 600;
    Bytes d(n);
    const unsigned alphabet = 1 + rng() % 256;
    for (uint8_t& x : d) x = uint8_t(rng() % alphabet);
    Bytes p = pack(d);
    switch (c % 4) {
    case 0: p.resize(rng() % (p.size() + 1)); break; // truncated
    case 1:
      // The bound is drawn again at each check, but is at least 1, so one flip or more is made.
      // Flips may hit the same bit and cancel out.
      for (int k = 0; k < 1 + int(rng() % 8); ++k) p[rng() % p.size()] ^= uint8_t(1u << (rng() % 8));
      break;
    case 2:
      for (uint8_t& x : p) x = uint8_t(rng());
      break;                                                 // noise
    case 3: p.resize(std::min<size_t>(p.size(), 40)); break; // tree only
    }
    // Shrinking p keeps its old capacity, where an overrun could go unnoticed; the copy gets
    // storage of its own.
    Bytes in(p); // exact size
    // Asking for up to two symbols more than were packed also makes intact streams run short.
    Bytes out(n + rng() % 3);
    const int r = qub_compress(in.empty() ? nullptr : in.data(), int(in.size()), out.data(), int(out.size()), 0);
    ASSERT_TRUE(r == int(out.size()) || r == -1) << c;
    (r < 0 ? refused : decoded)++;
  }
  // Both floors keep the test from passing with a decoder that refuses, or accepts, nearly
  // everything.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(decoded, 100);
}

TEST(Helpers, ChkAndLoad2i) {
  // The arrays differ only in the sixth byte, so the length alone decides the result of chk.
  const uint8_t a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 2, 3, 4, 5, 7};
  EXPECT_EQ(chk(a, b, 5), 0);
  EXPECT_EQ(chk(a, b, 6), 1);
  // The odd offset checks an unaligned load: bytes 2, 3, 4, 5 with the lowest first.
  EXPECT_EQ(load2i(a + 1), 0x05040302);
  const uint8_t neg[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(load2i(neg), -2);
}

} // namespace
