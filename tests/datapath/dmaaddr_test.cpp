// Card addresses of channel blocks, TCBs, chains, queues and index registers.
#include <gtest/gtest.h>

#include "datapath/dmaaddr.h"
#include "dma_fixture.h"
#include "support/capture.h"

using namespace qor::datapath;
using dmatest::Series;

namespace {

// A want of -1 marks a channel that must be refused. The other values are card word addresses.
struct BlockCase {
  Series s;
  int ch;
  int want; // dmastkloc result
};

class BlockAddr : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockAddr, DmastklocPerSeries) {
  const auto c = GetParam();
  auto p = dmatest::makeHandle(c.s);
  // The capture has to exist before the call, since the printed message is checked along with the
  // result.
  qor::test::Capture out_cap;
  EXPECT_EQ(dmastkloc(p.get(), c.ch), c.want);
  const std::string out = out_cap.text();
  // A number above the last channel is refused with a message naming the range, while 0 and
  // negative numbers give -1 and print nothing.
  if (c.want == -1 && c.ch > 0) {
    EXPECT_EQ(out, std::string("DMA channel ") + std::to_string(c.ch) + " out of range [1-" +
                       (c.s == Series::S5 ? "76" : "48") + "]\n");
  } else {
    EXPECT_EQ(out, "");
  }
  // For an accepted channel the address must also map back to the same number through
  // blockChannel.
  if (c.want > 0) {
    EXPECT_EQ(blockChannel(*p, uint32_t(c.want)), c.ch);
  }
}

// Blocks are 48 words apart, so channel 48 starts at 0x278D0 and ends just below 0x27900, where
// the app blocks begin. Series 5 therefore continues at 0x27A00 with channel 49, and channel 76
// lands at 0x27F10.
INSTANTIATE_TEST_SUITE_P(Cases, BlockAddr,
                         ::testing::Values(BlockCase{Series::S13, 1, 0x27000}, BlockCase{Series::S13, 2, 0x27030},
                                           BlockCase{Series::S13, 48, 0x27000 + 47 * 48},
                                           BlockCase{Series::S13, 49, -1}, BlockCase{Series::S13, 0, -1},
                                           BlockCase{Series::S13, -3, -1}, BlockCase{Series::S4, 1, 0x47000},
                                           BlockCase{Series::S4, 10, 0x47000 + 9 * 48}, BlockCase{Series::S4, 49, -1},
                                           BlockCase{Series::S5, 48, 0x27000 + 47 * 48},
                                           BlockCase{Series::S5, 49, 0x27A00}, BlockCase{Series::S5, 50, 0x27A30},
                                           BlockCase{Series::S5, 76, 0x27A00 + 27 * 48},
                                           BlockCase{Series::S5, 77, -1}));

TEST(DmaAddr, AppBlocksAndChainRegions) {
  auto p4 = dmatest::makeHandle(Series::S4);
  // App blocks count from 0 and follow the 48 channel blocks: 0x47000 + 48 * 48 = 0x47900, then 16
  // words each.
  EXPECT_EQ(appAddress(*p4, 0), 0x47900u);
  EXPECT_EQ(appAddress(*p4, 13), 0x47900u + 13 * 16);
  // Chain entries count from 1 and take four words. Odd channel 3 uses the region at 0x44800, even
  // channel 4 the one at 0x44C00, so its entry 2 is at 0x44C04.
  EXPECT_EQ(chainAddress(*p4, 3, 1), 0x44800u);
  EXPECT_EQ(chainAddress(*p4, 4, 2), 0x44C04u);
  auto p5 = dmatest::makeHandle(Series::S5);
  // Here entry 3 is at 0x27A00 + 2 * 4, inside the block of channel 49. Entry 0 has no address and
  // gives 0.
  EXPECT_EQ(chainAddress(*p5, 4, 3), 0x27A08u);
  EXPECT_EQ(chainAddress(*p5, 4, 0), 0u);
}

struct TcbCase {
  Series s;
  int ch, type, master, dir;
  uint32_t want;
  int bytes;
};

class TcbAddr : public ::testing::TestWithParam<TcbCase> {};

TEST_P(TcbAddr, PerSeries) {
  const auto c = GetParam();
  auto p = dmatest::makeHandle(c.s);
  ASSERT_EQ(p->nio, 0); // opened without NIO: no network engine
  // Only the port type and the master are filled in; the rest of the block stays zero.
  int32_t blk[48] = {};
  blk[Type] = c.type;
  blk[Master] = c.master;
  const uint32_t a = tcbAddress(*p, c.ch, blk, c.dir);
  // The size is asked for with the address just computed, so a channel without a TCB (address 0)
  // must report 0 bytes.
  EXPECT_EQ(a, c.want);
  EXPECT_EQ(tcbBytes(*p, a, c.dir), c.bytes);
}

// The decimal fallbacks are card base plus 0x7F78: 163704 is 0x27F78 and 294776 is 0x47F78.
// Channel 20 with master 2 gets 104, the slot of channel 2. On series 5, channel 20 uses index 20
// - 13 = 7: one word per input TCB gives offset 7, two per output TCB gives 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcbAddr,
    ::testing::Values(
        // series 1-3: table by channel, 0x7F78 beyond the TCB count (8)
        TcbCase{Series::S13, 1, 3, 0, -1, 96, 24}, TcbCase{Series::S13, 5, 3, 0, -1, 48, 24},
        TcbCase{Series::S13, 8, 3, 0, -1, 72, 24}, TcbCase{Series::S13, 9, 3, 0, -1, 163704, 24},
        // tuner with a master uses the master's slot
        TcbCase{Series::S13, 20, 4, 2, -1, 104, 24},
        // series 4: second table, TCB count 10
        TcbCase{Series::S4, 3, 3, 0, -1, 144, 24}, TcbCase{Series::S4, 7, 3, 0, 1, 128, 24},
        TcbCase{Series::S4, 10, 3, 0, 1, 152, 24}, TcbCase{Series::S4, 11, 3, 0, 1, 294776, 24},
        // series 5, TCB count 12
        TcbCase{Series::S5, 1, 3, 0, -1, 0x3F6043C0u + 20, 8}, TcbCase{Series::S5, 8, 3, 0, 1, 0x3F6043C0u + 31, 8},
        TcbCase{Series::S5, 9, 3, 0, -1, 0x3F604000u, 4}, TcbCase{Series::S5, 10, 3, 0, -1, 0x3F604001u, 4},
        TcbCase{Series::S5, 11, 3, 0, -1, 0x3F604020u, 4}, TcbCase{Series::S5, 12, 3, 0, -1, 0x3F604021u, 4},
        TcbCase{Series::S5, 9, 4, 0, -1, 0u, 0}, TcbCase{Series::S5, 9, 3, 0, 1, 0x3F6043C0u + 4, 8},
        TcbCase{Series::S5, 20, 3, 0, -1, 0x3F604007u, 4}, TcbCase{Series::S5, 20, 3, 0, 1, 0x3F604380u + 14, 8},
        // stream ports count from channel 69
        TcbCase{Series::S5, 70, 1, 0, -1, 0x3F604001u, 4}, TcbCase{Series::S5, 70, 1, 0, 1, 0x3F604382u, 8}));

TEST(DmaAddr, IndexRegisters) {
  auto p = dmatest::makeHandle(Series::S13);
  EXPECT_EQ(indexRegister(*p, 1), 0u); // driver 300: no index registers
  p = dmatest::makeHandle(Series::S13, 338);
  // Registers are numbered from channel 1, and series 1-3 has them up to channel 32; channel 33
  // gets 0.
  EXPECT_EQ(indexRegister(*p, 1), 0x500020u);
  EXPECT_EQ(indexRegister(*p, 32), 0x500020u + 31);
  EXPECT_EQ(indexRegister(*p, 33), 0u);
  // A card of type 2 (which the open takes in test mode only) has none.
  qor::test::OpenedHandle p2(qor::sim::CardDesc::of_type(2, 2), {.mode = QUBF_TEST}, simtest::driver_of_version(338));
  // The driver version is the one that gave registers above, so the 0 expected here comes from the
  // card type.
  ASSERT_EQ(p2->type, 2);
  EXPECT_EQ(indexRegister(*p2, 1), 0u);
  auto p5 = dmatest::makeHandle(Series::S5, 400);
  EXPECT_EQ(indexRegister(*p5, 1), 0x800080u);
  EXPECT_EQ(indexRegister(*p5, 76), 0x8000CBu);
}

TEST(DmaAddr, CbufszDefaults) {
  auto p = dmatest::makeHandle(Series::S13);
  struct {
    int ptype, type, ntuners;
    uint32_t flags;
    int want;
  } cases[] = {
      {4, 2, 0, 0, 0x4000}, {4, 12, 4, 0, 0x10000},      {4, 12, 8, 0, 0x8000}, {4, 12, 16, 0, 0x4000},
      {6, 1, 0, 0, 0x8000}, {3, 1, 0, 0x10000, 0x18000}, {3, 1, 0, 0, 0x8000},  {1, 1, 0, 0, 0x4000},
  };
  // One opened card serves all rows because the fields that decide the default are overwritten in
  // its handle.
  for (const auto& c : cases) {
    p->ptype = int8_t(c.ptype);
    p->type = c.type;
    p->ntuners = c.ntuners;
    p->flags = c.flags;
    EXPECT_EQ(qub_cbufsz(p.get(), 0), c.want) << c.ptype << " " << c.type;
  }
  auto p5 = dmatest::makeHandle(Series::S5);
  p5->ptype = 3;
  p5->flags = 0x10000;
  // With the same 0x10000 flag that raised a row above to 0x18000, the series 5 card stays at
  // 0x8000.
  EXPECT_EQ(qub_cbufsz(p5.get(), -1), 0x8000);
  // Index 4 is channel 5. Its recorded Csize replaces the default, converted from words to bytes:
  // 0x1000 * 4 = 0x4000.
  p5->dmac[4][Csize] = 0x1000;
  EXPECT_EQ(qub_cbufsz(p5.get(), 5), 0x4000);
}

} // namespace
