// sourcequb's decisions one by one: port flags and index steps of a channel
// group, the transfer geometry, start codes and the pass-end rules.
#include <gtest/gtest.h>

#include <cstdint>

#include "rules.h"

namespace {

namespace sq = sourcequb;

TEST(SourcequbRules, PortFlagsOfAGroup) {
  struct Case {
    const char* what;
    int i;
    bool slave;
    const char* kind;
    bool autoss;
    int32_t flags;
  } cases[] = {
      {"first channel", 1, false, "", false, 0},
      {"first of an XT slave", 1, true, "XT", false, 0xA00000},
      {"first of an SS slave", 1, true, "SS", false, 0x40000000},
      {"first of another slave", 1, true, "", false, 0x100000},
      {"second", 2, false, "", false, 0x100000},
      {"second with AUTOSS", 2, false, "", true, 0x40000000},
      {"third", 3, false, "", false, 0x40000000},
      {"fourth with AUTOSS", 4, false, "", true, 0x40000000},
  };
  for (const auto& c : cases) EXPECT_EQ(sq::port_flags(c.i, c.slave, c.kind, c.autoss), c.flags) << c.what;
}

// Port indices from p = 5 with TINC 4.
TEST(SourcequbRules, PortIndexSteps) {
  struct Case {
    const char* what;
    bool autoss;
    int n;
    int want[4];
  } cases[] = {
      {"MULTI 2", false, 2, {5, 6}},
      {"MULTI 2 AUTOSS", true, 2, {5, 9}},
      {"MULTI 4", false, 4, {5, 6, 9, 10}},
      {"MULTI 4 AUTOSS", true, 4, {5, 9, 13, 17}},
  };
  for (const auto& c : cases) {
    int p = 5;
    for (int i = 1; i <= c.n; ++i) {
      EXPECT_EQ(p, c.want[i - 1]) << c.what << " channel " << i;
      p = sq::next_port_index(p, i, c.autoss, 4);
    }
  }
}

TEST(SourcequbRules, TransferGeometry) {
  struct Case {
    const char* what;
    int dec;
    bool host, not_blockable;
    double in_bytes, out_bytes;
    int tl, skip;
    int per_transfer, skipf, host_block, out_per_transfer, dec_after;
    bool refused;
  } cases[] = {
      {"host decimation 4, TL 1024", 4, true, false, 2, 2, 1024, -1, 1024, 1, 4, 256, 4, false},
      {"host decimation 300: 2 x 299 > 511", 300, true, false, 2, 2, 1024, -1, 1, 300, 300, 1, 300, false},
      {"host decimation 300 with SKIP 2", 300, true, false, 2, 2, 1024, 2, 1, 600, 300, 1, 300, false},
      {"host decimation 256: 2 x 255 = 510", 256, true, false, 2, 2, 1024, -1, 1024, 1, 256, 4, 256, false},
      {"averaging -4", -4, true, false, 2, 2, 512, -1, 512, 1, 4, 128, -4, false},
      {"averaging refused on frames", -4, true, true, 2, 2, 512, -1, 512, 1, 1, 512, 1, true},
      {"decimation 0 as 1", 0, true, false, 2, 2, 512, -1, 512, 1, 1, 512, 1, false},
      {"no host decimation", 8, false, false, 2, 2, 512, -1, 512, 1, 1, 512, 8, false},
      {"TL absent: 32768 / width", 1, true, false, 2, 4, -1, -1, 8192, 1, 1, 8192, 1, false},
      {"SKIP 3", 1, false, false, 2, 2, 512, 3, 1, 3, 1, 1, 1, false},
  };
  for (const auto& c : cases) {
    const auto g = sq::transfer_geometry(c.dec, c.host, c.not_blockable, c.in_bytes, c.out_bytes, c.tl, c.skip);
    EXPECT_EQ(g.per_transfer, c.per_transfer) << c.what;
    EXPECT_EQ(g.skip, c.skipf) << c.what;
    EXPECT_EQ(g.host_block, c.host_block) << c.what;
    EXPECT_EQ(sq::host_blocks(g, g.per_transfer, 0).out, c.out_per_transfer) << c.what;
    EXPECT_EQ(g.decimation, c.dec_after) << c.what;
    EXPECT_EQ(g.blocking_refused, c.refused) << c.what;
  }
  // A short last transfer of 488 elements in blocks of 4 gives 122.
  const auto g = sq::transfer_geometry(4, true, false, 2, 2, 512, -1);
  EXPECT_EQ(sq::host_blocks(g, 488, 0).out, 122);
  EXPECT_EQ(sq::host_blocks(g, 3, 0).out, 1);
}

// Host decimation runs on from transfer to transfer: a transfer's elements
// are counted from the ring element where the one before ended, `fill`
// elements into a block. By hand, for blocks of 10 and transfers of 1024
// from the channel's start: the transfer at ring element 1024 is 4 into a
// block, so it keeps ring elements 1030, 1040, ... 2040 (its elements 6,
// 16, ... 1016: 102 of them) and ends 8 into the next block; the transfer at
// 2048 keeps 2050 ... 3070 (elements 2 ... 1022: 103). Averaging blocks of
// 4 with transfers of 1022: the first makes 255 and leaves 2 elements of
// the 256th block, the next ends it with its first 2 and makes 255 more
// of its other 1020, 256 in all, leaving 0. One element a transfer (300 on 2-byte elements) is as it was.
TEST(SourcequbRules, HostBlocksRunOnAcrossTransfers) {
  struct Case {
    const char* what;
    int dec, tl, n, fill;
    int first, out, fill_after;
  } cases[] = {
      {"10: the first transfer", 10, 1024, 1024, 0, 0, 103, 4},
      {"10: the second", 10, 1024, 1024, 4, 6, 102, 8},
      {"10: the third", 10, 1024, 1024, 8, 2, 103, 2},
      {"10: a transfer within one block", 10, 1024, 5, 2, 8, 0, 7},
      {"10: a transfer ending on a block's first", 10, 1024, 9, 2, 8, 1, 1},
      {"-4: 1022 from the start", -4, 1022, 1022, 0, 0, 255, 2},
      {"-4: 1022 after 2", -4, 1022, 1022, 2, 0, 256, 0},
      {"-4: 3 after 2", -4, 1022, 3, 2, 0, 1, 1},
      {"-10: 5 after 2", -10, 1024, 5, 2, 0, 0, 7},
      {"300: one a transfer", 300, 1024, 1, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    const auto g = sq::transfer_geometry(c.dec, true, false, 2, 2, c.tl, -1);
    const auto b = sq::host_blocks(g, c.n, c.fill);
    if (c.dec > 0) {
      EXPECT_EQ(b.first, c.first) << c.what;
    }
    EXPECT_EQ(b.out, c.out) << c.what;
    EXPECT_EQ(b.fill, c.fill_after) << c.what;
  }
}

// The ring elements that make the output elements left (MAXOUT's tail):
// at 10, 4 into a block, 3 elements more are the ring's 1030, 1040 and
// 1050, the transfer's first 6 + 20 + 1 = 27 elements; averaging blocks of
// 4, 2 into a block, 3 averages take 2 + 4 + 4 = 10; one a transfer (300),
// or no host block, takes one ring element an output element.
TEST(SourcequbRules, RingElementsForTheOutputLeft) {
  struct Case {
    const char* what;
    int dec, out, fill;
    int64_t ring;
  } cases[] = {
      {"10, 4 into a block", 10, 3, 4, 27},
      {"10 from a block's start", 10, 3, 0, 21},
      {"-4, 2 into a block", -4, 3, 2, 10},
      {"-4 from a block's start", -4, 3, 0, 12},
      {"1", 1, 3, 0, 3},
      {"none left", 10, 0, 4, 0},
  };
  for (const auto& c : cases) {
    const auto g = sq::transfer_geometry(c.dec, true, false, 2, 2, 1024, -1);
    EXPECT_EQ(sq::ring_elements_for(g, c.out, c.fill), c.ring) << c.what;
  }
  const auto one = sq::transfer_geometry(300, true, false, 2, 2, 1024, -1);
  EXPECT_EQ(sq::ring_elements_for(one, 3, 0), 3);
}

// Host blocks whose counts do not fit an int are refused: a transfer of
// 16384 elements rounds up to whole blocks of 2147467264 elements in
// 16384 + 2147467263 = 2^31 - 1 (the largest int), one more overflows;
// -2^31 has no block size at all; decimation 2^30 with SKIP 2 skips 2^31.
TEST(SourcequbRules, HostBlocksThatOverflowAreRefused) {
  struct Case {
    const char* what;
    int dec, tl, skip;
    bool overflow;
  } cases[] = {
      {"-2147467264, 16384 a transfer", -2147467264, 16384, -1, false},
      {"-2147467265, 16384 a transfer", -2147467265, 16384, -1, true},
      {"-2147483647, 16384 a transfer", -2147483647, 16384, -1, true},
      {"-2147483647, 1 a transfer", -2147483647, 1, -1, false},
      {"-2147483647, 2 a transfer", -2147483647, 2, -1, true},
      {"-2147483648", INT32_MIN, 16384, -1, true},
      {"-2147483648, 1 a transfer", INT32_MIN, 1, -1, true},
      {"2147483647 kept one in a block", 2147483647, 16384, -1, false},
      {"1073741823 with SKIP 2", 1073741823, 16384, 2, false},
      {"1073741824 with SKIP 2", 1073741824, 16384, 2, true},
  };
  for (const auto& c : cases) {
    const auto g = sq::transfer_geometry(c.dec, true, false, 2, 2, c.tl, c.skip);
    EXPECT_EQ(g.block_overflow, c.overflow) << c.what;
  }
  // A block that fits: a transfer of 16384 elements ends none of its
  // blocks (it runs on into the next transfers), and its count does not
  // overflow nearly 2^31 elements into the block.
  const auto g = sq::transfer_geometry(-2147467264, true, false, 2, 2, 16384, -1);
  EXPECT_EQ(sq::host_blocks(g, 16384, 0).out, 0);
  EXPECT_EQ(sq::host_blocks(g, 16384, 2147467264 - 1).out, 1);
}

TEST(SourcequbRules, StartCodes) {
  struct Case {
    const char* what;
    int nodma, state, autors, code, state_after;
  } cases[] = {
      {"NODMA", 1, 2, 0, -20, 5},
      {"continuous", 0, 2, 0, -2, 2},
      {"continuous, AUTORS -2", 0, 2, -2, 1, 2},
      {"spin", 0, 5, 0, -2, 5},
      {"play one", 0, 1, 0, 1, 1},
      {"one pass left", 0, -1, 0, 1, -1},
      {"three passes", 0, -3, 0, -2, -3},
      {"three passes, AUTORS -2", 0, -3, -2, 1, -3},
      {"archive", 0, 6, 0, 1, 6},
  };
  for (const auto& c : cases) {
    const auto s = sq::start_code(c.nodma, c.state, c.autors);
    EXPECT_EQ(s.code, c.code) << c.what;
    EXPECT_EQ(s.state, c.state_after) << c.what;
  }
}

TEST(SourcequbRules, PassEndKeepsOrStops) {
  struct Case {
    int state, autors;
    bool keeps;
  } cases[] = {
      {0, 0, true},  {2, 0, true},  {5, 0, true},  {6, 0, true},  {-2, 0, true},  {-1, 0, false},  {1, 0, false},
      {3, 0, false}, {4, 0, false}, {7, 5, false}, {8, 0, false}, {2, -1, false}, {-3, -1, false}, {5, -3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sq::keeps_running(c.state, c.autors), c.keeps) << "state " << c.state << " AUTORS " << c.autors;
  EXPECT_EQ(sq::state_after_restart(0), 2);
  EXPECT_EQ(sq::state_after_restart(3), 2);
  EXPECT_EQ(sq::state_after_restart(5), 5);
}

TEST(SourcequbRules, ReadBackPosition) {
  // Bytes over element bytes: a ring element, whatever the host block,
  // within 0 .. count.
  EXPECT_EQ(sq::readback_position(0, 2, 65536), 0);
  EXPECT_EQ(sq::readback_position(4096, 2, 65536), 2048);
  EXPECT_EQ(sq::readback_position(4096, 4, 65536), 1024);
  EXPECT_EQ(sq::readback_position(1 << 30, 2, 65536), 65536);
  EXPECT_EQ(sq::readback_position(-8, 2, 65536), 0);
}

TEST(SourcequbRules, StatesThatGiveUpAWait) {
  struct Case {
    int state;
    bool stalled, gives_up;
  } cases[] = {{1, true, false}, {2, true, false}, {6, true, false}, {-2, true, false}, {3, false, false},
               {3, true, true},  {0, false, true}, {4, false, true}, {5, false, true},  {7, false, true},
               {8, false, true}, {9, false, true}, {99, false, true}};
  for (const auto& c : cases) EXPECT_EQ(sq::gives_up_transfer(c.state, c.stalled), c.gives_up) << "state " << c.state;
  EXPECT_TRUE(sq::idle_state(99));
  EXPECT_FALSE(sq::idle_state(2));
  EXPECT_TRUE(sq::leaving_state(8));
  EXPECT_FALSE(sq::reopen_state(8));
  EXPECT_TRUE(sq::reopen_state(11));
}

} // namespace
