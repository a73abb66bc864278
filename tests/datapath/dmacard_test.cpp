// The DMA machinery against simulated cards: word and block movers, every
// FIFO transfer form, the queues, set-up word by word in card memory, plan
// only, failed plans, the staging area lease, chains and the dump.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "datapath/dmacard.h"
#include "sim_fixture.h"
#include "support/capture.h"

using namespace qor::datapath;

namespace {

// A map record of a host ring at a bus address (no virtual address).
MAPSTRUCT ring_map(uint64_t paddr, uint64_t bytes) {
  MAPSTRUCT m{};
  m.paddr = paddr;
  m.bytes = bytes;
  return m;
}

// A simulated card and a handle filled by hand the way opening it would.
struct Rig : simtest::SimCard {
  // drvver: the version the simulated driver reports.
  explicit Rig(int type, int32_t drvver = simtest::kDriverWithoutRingIndex) : Rig(type, "IOM=TEST", drvver) {}
  // items: the configuration items of the open.
  Rig(int type, const std::string& items, int32_t drvver = simtest::kDriverWithoutRingIndex)
      : SimCard(simtest::data_path_card(type, 66), items, drvver) {
    qub_setkeyl(&h, 0, KEY_VERBOSE, 0);
    sim.clear_trace();
  }
  void port(int ch, int type, int p, int bits = 16, int rate = 10000000) {
    int32_t* b = h.dmac[ch - 1];
    b[Type] = type;
    b[Port] = p;
    b[Bits] = bits;
    b[Rate] = rate;
    b[Dec] = 1;
    b[Reg] = 0x10; // the port set-up's register word (no TCB is written without one)
  }
};

TEST(DmaCard, StkupdMapsHostCopiesToCardBlocks) {
  Rig r(6);
  for (int k = 0; k < 48; ++k) r.h.dmac[49][k] = 1000 + k;
  EXPECT_EQ(qub_stkupd(&r.h, r.h.dmac[49], 48, 1), 48);
  EXPECT_EQ(r.card->mem(0x27A30), 1000u);
  EXPECT_EQ(r.card->mem(0x27A30 + 47), 1047u);
  r.h.appb[2][5] = 77;
  EXPECT_EQ(qub_stkupd(&r.h, &r.h.appb[2][5], 1, 1), 1);
  EXPECT_EQ(r.card->mem(0x27900 + 2 * 16 + 5), 77u);
  r.card->set_mem(0x27000 + 3, 9);
  EXPECT_EQ(qub_stkupd(&r.h, &r.h.dmac[0][3], 1, 0), 1);
  EXPECT_EQ(r.h.dmac[0][3], 9);
  // one command per word
  EXPECT_EQ(r.commands(1).size(), 49u);
  // outside the host copies: refused
  int32_t stray[2] = {};
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_stkupd(&r.h, stray, 2, 1), -1);
  EXPECT_NE(out_cap.text().find("outside"), std::string::npos);
}

TEST(DmaCard, StkupdRefusesHighChannelsOnSeries13) {
  Rig r(3);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_stkupd(&r.h, r.h.dmac[48], 1, 1), -1);
  out_cap.text();
  EXPECT_TRUE(r.commands(1).empty());
}

struct XferCase {
  int cardType, type, bytes;
  uint32_t modeWrite, modeRead;
  uint32_t count; // e << 16 | w
};

class Transfer : public ::testing::TestWithParam<XferCase> {};

TEST_P(Transfer, RoundTripsThroughCard) {
  const auto c = GetParam();
  Rig r(c.cardType);
  std::vector<uint8_t> src(size_t(c.bytes)), back(size_t(c.bytes), 0);
  for (size_t k = 0; k < src.size(); ++k) src[k] = uint8_t(k * 7 + 3);
  const uint32_t addr = r.h.cbase | 0x7A00;
  EXPECT_EQ(qub_transfer(&r.h, src.data(), c.bytes, int(addr), 1, c.type), c.bytes);
  EXPECT_EQ(qub_transfer(&r.h, back.data(), c.bytes, int(addr), -1, c.type), c.bytes);
  EXPECT_EQ(src, back);
  if (c.type == 0) {
    EXPECT_TRUE(r.commands(4).empty());
    return;
  }
  const auto cmds = r.commands(4);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].cmd[1], addr);
  EXPECT_EQ(cmds[0].cmd[2], c.count);
  EXPECT_EQ(cmds[0].cmd[3], c.modeWrite);
  EXPECT_EQ(cmds[1].cmd[3], c.modeRead);
}

INSTANTIATE_TEST_SUITE_P(Types, Transfer,
                         ::testing::Values(XferCase{3, 0, 64, 0, 0, 0},
                                           XferCase{3, 1, 64, 0x201, 0x205, (16u << 16) | 16},
                                           XferCase{4, 1, 64, 0x401, 0x405, (16u << 16) | 16},
                                           XferCase{6, 2, 64, 0x241, 0x245, (32u << 16) | 16},
                                           XferCase{3, 3, 60, 0x2A1, 0x2A5, (30u << 16) | 10},
                                           XferCase{3, 4, 60, 0x2E1, 0x2E5, (15u << 16) | 10},
                                           XferCase{3, 1, 8192, 0x201, 0x205, (2048u << 16) | 2048}));

TEST(DmaCard, TransferFormsInCardMemory) {
  Rig r(3);
  const uint32_t a = 0x27A00;
  // 16-bit values pack two per card word
  uint16_t v16[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  qub_transfer(&r.h, v16, 8, int(a), 1, 2);
  EXPECT_EQ(r.card->mem(a), 0x22221111u);
  EXPECT_EQ(r.card->mem(a + 1), 0x44443333u);
  // a read of type 2 gives the low 16 bits of each FIFO word
  uint16_t in16[4] = {};
  qub_transfer(&r.h, in16, 8, int(a), -1, 2);
  EXPECT_EQ(in16[1], 0x2222);
  // 48-bit words written as 16-bit parts read back packed, and the reverse;
  // the card keeps bits 47-16 of the word at a, bits 15-0 in the upper half
  // of the word at a + 4096
  uint16_t parts[6] = {0x0605, 0x0403, 0x0201, 0x1211, 0x1413, 0x1615};
  qub_transfer(&r.h, parts, 12, int(a), 1, 3);
  EXPECT_EQ(r.card->mem(a), 0x02010403u);
  EXPECT_EQ(r.card->mem(a + 4096) >> 16, 0x0605u);
  EXPECT_EQ(r.card->mem(a + 1), 0x16151413u);
  EXPECT_EQ(r.card->mem(a + 1 + 4096) >> 16, 0x1211u);
  uint8_t packed[12] = {};
  qub_transfer(&r.h, packed, 12, int(a), -1, 4);
  const uint8_t want[12] = {0x05, 0x06, 0x03, 0x04, 0x01, 0x02, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  EXPECT_EQ(std::memcmp(packed, want, 12), 0);
}

TEST(DmaCard, TransferRefusals) {
  Rig r(3);
  std::vector<uint8_t> buf(0x40004, 0);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_transfer(&r.h, buf.data(), 64, 0x27A00, 1, 5), -1);
  EXPECT_EQ(qub_transfer(&r.h, buf.data(), 0x40004, 0x27A00, 1, 1), -1);
  const std::string out = out_cap.text();
  EXPECT_EQ(out, "Unsupported transfer type = 5\nqub_transfer ecount=65537 or wcount=65537 too large\n");
  EXPECT_TRUE(r.sim.commands().empty());
}

// Queue editing on the card: add, present, remove, query, full, and the
// active count given to the driver.
class Queue : public ::testing::TestWithParam<int> {};

TEST_P(Queue, EditsCardQueue) {
  Rig r(GetParam());
  const uint32_t q = r.h.cbase | 0x7F80, aq = r.h.cbase | 0x7FB0;
  const int slots = r.h.isY5 ? 76 : 48;
  r.card->set_mem(aq, 0x5A5A5A5A); // the word after the series 1-4 queue
  EXPECT_EQ(qub_dmaqueue(&r.h, 1, 1), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, 2, 1), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, 3, 1), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, 2, 1), 0);
  EXPECT_EQ(r.card->health()[0], 3);
  EXPECT_EQ(qub_dmaqueue(&r.h, 2, 0), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, -2, 0), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, 1, -1), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, 1, -1), 0);
  EXPECT_EQ(r.card->mem(q), uint32_t(r.h.cbase | 0x7030));
  EXPECT_EQ(r.card->mem(q + 1), uint32_t(r.h.cbase | 0x7060));
  EXPECT_EQ(r.card->mem(q + 2), 0u);
  EXPECT_EQ(r.card->health()[0], 2);
  EXPECT_EQ(qub_dmaqueue(&r.h, -1, 0), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, 3, -1), 1);
  EXPECT_EQ(qub_dmaqueue(&r.h, -1, 0), 0);
  // fill: slots-1 channels fit, the last add is refused, the terminator stays
  for (int ch = 1; ch <= slots; ++ch) {
    const int res = qub_dmaqueue(&r.h, ch, 1);
    EXPECT_EQ(res, ch == 2 ? 0 : ch < slots ? 1 : -1) << ch;
  }
  EXPECT_EQ(r.card->mem(q + uint32_t(slots) - 1), 0u);
  EXPECT_EQ(r.card->health()[0], slots - 1);
  if (!r.h.isY5) {
    EXPECT_EQ(r.card->mem(aq), 0x5A5A5A5Au);
  }
  EXPECT_EQ(qub_dmaqueue(&r.h, slots + 1, 1), -1);
}

INSTANTIATE_TEST_SUITE_P(Series, Queue, ::testing::Values(3, 4, 6));

TEST(DmaCard, QueueZeroesIndexRegisters) {
  Rig r3(3, 338);
  r3.h.dmac[0][Hindp] = int32_t(indexRegister(r3.h, 1));
  r3.card->poke(0x80, 1234);
  EXPECT_EQ(qub_dmaqueue(&r3.h, 1, 1), 1);
  EXPECT_EQ(r3.card->peek(0x80), 0u);
  Rig r5(6, 338);
  r5.h.dmac[1][Hindp] = int32_t(indexRegister(r5.h, 2));
  r5.card->poke(0x204, 99);
  EXPECT_EQ(qub_read(&r5.h, 0x20000000 | 0x800081, nullptr), 99);
  EXPECT_EQ(qub_dmaqueue(&r5.h, 2, 1), 1);
  EXPECT_EQ(r5.card->peek(0x204), 0u);
}

// Set-up of a mapped ring leaves block, TCB and queue in card memory as
// planned, word by word.
TEST(DmaCard, SetupSeries13WordByWord) {
  Rig r(3);
  r.port(1, PT_STREAM, 1);
  std::vector<uint8_t> ring(0x31000);
  MAPSTRUCT m{};
  m.paddr = 0x12340000;
  m.bytes = ring.size();
  m.vaddr = ring.data();
  EXPECT_EQ(qub_dmasetup(&r.h, 1, -1, &m, 0, 0), 1);
  const int32_t* b = r.h.dmac[0];
  EXPECT_EQ(b[Csize], 7168);
  EXPECT_EQ(b[Block], 1792);
  for (int k = 0; k < 48; ++k) EXPECT_EQ(int32_t(r.card->mem(0x27000 + uint32_t(k))), b[k]) << kBlockLabels[size_t(k)];
  const int32_t tcb[6] = {0x28000, 1, 7168, 0, 0xFFFF, -7168};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(int32_t(r.card->mem(96 + uint32_t(k))), tcb[k]) << k;
  EXPECT_EQ(r.card->mem(0x27F80), 0x27000u);
  EXPECT_EQ(r.card->mem(0x27F81), 0u);
  EXPECT_EQ(r.h.cbuf[0], ring.data());
  EXPECT_EQ(r.card->health()[0], 1);
}

TEST(DmaCard, SetupSeries5WordByWord) {
  Rig r(6);
  r.port(50, PT_MODULE, 2);
  std::vector<uint8_t> ring(0x100000);
  MAPSTRUCT m{};
  m.paddr = 0x140000000ull; // above 4 GB
  m.bytes = ring.size();
  m.offset = 0;
  m.vaddr = ring.data();
  EXPECT_EQ(qub_dmasetup(&r.h, 50, 1, &m, -1, 0), 1);
  const int32_t* b = r.h.dmac[49];
  EXPECT_EQ(b[Csize], 0x40000);
  EXPECT_EQ(b[Mcsr], 0x10 | 0x400 | 0x800);
  EXPECT_EQ(b[Haddr], int32_t(0x140000000ull >> 6));
  const uint32_t ba = 0x27A00 + 48;
  for (int k = 0; k < 48; ++k) EXPECT_EQ(int32_t(r.card->mem(ba + uint32_t(k))), b[k]) << kBlockLabels[size_t(k)];
  // output channel 50: TCB at 0x3F604380 + 2 * (50 - 13), two words
  EXPECT_EQ(uint32_t(b[Tcbp]), 0x3F604380u + 2 * 37);
  EXPECT_EQ(int32_t(r.card->mem(uint32_t(b[Tcbp]))), r.h.tcb[49][0]);
  EXPECT_EQ(int32_t(r.card->mem(uint32_t(b[Tcbp]) + 1)), -1);
  EXPECT_EQ(uint32_t(r.h.tcb[49][0]), (uint32_t(b[Caddr]) << 2) | 8u);
  EXPECT_EQ(r.card->mem(0x27F80), ba);
  EXPECT_EQ(r.card->mem(0x27F7D), 1u);
  EXPECT_EQ(r.card->health()[0], 1);
}

TEST(DmaCard, PlanOnlyLeavesCardUntouched) {
  Rig r(3);
  r.port(2, PT_STREAM, 2);
  MAPSTRUCT m = ring_map(0x1000000, 0x10000);
  EXPECT_EQ(qub_dmasetup(&r.h, 2, -1, &m, 0, 0x1000000), 1);
  EXPECT_TRUE(r.sim.commands().empty());
  EXPECT_EQ(r.h.dmac[1][Csize], 8192);
  EXPECT_EQ(r.h.dmac[1][Caddr], 0x2A000);
}

// A failed set-up changes neither the host copy nor the card.
TEST(DmaCard, FailedSetupKeepsPreviousPlan) {
  Rig r(3);
  r.port(1, PT_STREAM, 1);
  MAPSTRUCT m = ring_map(0x1000000, 0x10000);
  ASSERT_EQ(qub_dmasetup(&r.h, 1, -1, &m, 0, 0), 1);
  int32_t before[48];
  std::memcpy(before, r.h.dmac[0], sizeof before);
  r.sim.clear_trace();
  MAPSTRUCT bad = m;
  bad.paddr = 0x2000000;
  bad.bytes = 3 * 8191 * 4; // no staging size fits
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmasetup(&r.h, 1, -1, &bad, 0, 0), -1);
  EXPECT_EQ(out_cap.text(), "Could not find CSIZE for HSIZE=24573\n");
  EXPECT_EQ(std::memcmp(before, r.h.dmac[0], sizeof before), 0);
  EXPECT_TRUE(r.commands(1).empty());
}

TEST(DmaCard, FullQueueRefusesSetup) {
  Rig r(3);
  for (int ch = 2; ch <= 48; ++ch) qub_dmaqueue(&r.h, ch, 1);
  r.port(1, PT_STREAM, 1);
  MAPSTRUCT m = ring_map(0x1000000, 0x10000);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmasetup(&r.h, 1, -1, &m, 0, 0), -1);
  EXPECT_EQ(out_cap.text(), "Err: Out of DMA queue slots\n");
  EXPECT_EQ(r.card->mem(0x27FB0), 0u);
}

TEST(DmaCard, BadMagicAndBadChannel) {
  Rig r(3);
  MAPSTRUCT m{};
  m.bytes = 0x1000;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmasetup(&r.h, 49, -1, &m, 0, 0), -1);
  EXPECT_EQ(out_cap.text(), "DMA channel 49 out of range [1-48]\n");
  r.h.magic = 0;
  qor::test::Capture err_cap(qor::test::Stream::Err);
  EXPECT_EQ(qub_dmasetup(&r.h, 1, -1, &m, 0, 0), -1);
  err_cap.text();
  r.h.magic = QUB_MAGIC;
}

TEST(DmaCard, StagingLeaseGuardsLiveSeries5Blocks) {
  Rig r(6);
  r.port(49, PT_MODULE, 1);
  std::vector<uint8_t> ring(0x100000);
  MAPSTRUCT m{};
  m.paddr = 0x40000000;
  m.bytes = ring.size();
  m.vaddr = ring.data();
  ASSERT_EQ(qub_dmasetup(&r.h, 49, -1, &m, -1, 0), 1);
  {
    qor::test::Capture out_cap;
    StagingLease lease(&r.h, 32);
    EXPECT_FALSE(lease);
    EXPECT_EQ(out_cap.text(), "Err: card staging area at 00027a00 is in use by DMA channel 49\n");
  }
  ASSERT_EQ(qub_dmaqueue(&r.h, 49, -1), 1);
  {
    StagingLease lease(&r.h, 1024);
    ASSERT_TRUE(lease);
    std::vector<uint32_t> junk(1024, 0xDEADBEEF);
    qub_transfer(&r.h, junk.data(), 4096, int(lease.address()), 1, 1);
    EXPECT_EQ(r.card->mem(0x27A00), 0xDEADBEEFu);
  }
  // the set-up block of channel 49 is back
  for (int k = 0; k < 48; ++k) EXPECT_EQ(int32_t(r.card->mem(0x27A00 + uint32_t(k))), r.h.dmac[48][k]) << k;
  // series 1-4: always granted at base | 0x7A00
  Rig r3(3);
  StagingLease l3(&r3.h, 1024);
  EXPECT_EQ(l3.address(), 0x27A00u);
}

TEST(DmaCard, ChainEntries) {
  Rig r(3);
  MAPSTRUCT m = ring_map(0x100000, 0x4000);
  EXPECT_EQ(qub_dmachain(&r.h, 3, 1, &m, 5, 2), 1);
  EXPECT_EQ(r.card->mem(0x24800), 0x100000u >> 2);
  EXPECT_EQ(r.card->mem(0x24801), 0x4000u >> 2);
  EXPECT_EQ(r.card->mem(0x24802), 5u);
  EXPECT_EQ(r.card->mem(0x24803), 0x24804u);
  EXPECT_EQ(r.h.dmac[2][Chain], 0x24800);
  EXPECT_EQ(r.card->mem(0x27060 + Chain), 0x24800u);
  EXPECT_EQ(qub_dmachain(&r.h, 3, -1, nullptr, 0, 0), 1);
  EXPECT_EQ(qub_dmachain(&r.h, 3, 0, nullptr, 7, 2), 1);
  EXPECT_EQ(r.card->mem(0x27060 + ToDo), 7u);
  EXPECT_EQ(qub_dmachain(&r.h, 3, -1, nullptr, 0, 0), 2);
  // even channels use the second region
  EXPECT_EQ(qub_dmachain(&r.h, 4, 1, &m, 1, 0), 1);
  EXPECT_EQ(r.card->mem(0x24C03), 0u);
  // series 5: an entry inside a queued block is refused
  Rig r5(6);
  qub_dmaqueue(&r5.h, 49, 1);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmachain(&r5.h, 2, 1, &m, 1, 0), -1);
  EXPECT_EQ(out_cap.text(), "Err: DMA chain entry 1 would overwrite live DMA channel 49\n");
}

TEST(DmaCard, LoadDmacsFollowsSlaves) {
  Rig r(3);
  r.card->set_mem(0x27000 + Slave, 2);
  r.card->set_mem(0x27000 + Rate, 100);
  r.card->set_mem(0x27030 + Rate, 200);
  EXPECT_EQ(loaddmacs(&r.h, 1), 1);
  EXPECT_EQ(r.h.dmac[0][Rate], 100);
  EXPECT_EQ(r.h.dmac[1][Rate], 200);
  EXPECT_EQ(r.h.dmac[0][Slave], 2);
}

TEST(DmaCard, DumpReadsTheCard) {
  Rig r(3);
  r.port(1, PT_STREAM, 1);
  MAPSTRUCT m = ring_map(0x1000000, 0x10000);
  ASSERT_EQ(qub_dmasetup(&r.h, 1, -1, &m, 0, 0), 1);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmadump(&r.h, 0), 0);
  EXPECT_EQ(out_cap.text(), "DMA Stack=00027000  Chan=01  Index=00028000  at 00027f80  Miss=0\n");
}

TEST(DmaCard, BufferWidensAndMarks) {
  std::array<uint16_t, 4> s{};
  auto* b8 = reinterpret_cast<uint8_t*>(s.data());
  b8[0] = 0x12;
  b8[1] = 0x34;
  b8[2] = 0x56;
  b8[3] = 0x78;
  MAPSTRUCT m{};
  m.vaddr = s.data();
  m.bytes = 8;
  EXPECT_EQ(qub_buffer(nullptr, &m, 0, 0, 4, 3), 0);
  EXPECT_EQ(s[0], 0x1201);
  EXPECT_EQ(s[3], 0x7801);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_buffer(nullptr, &m, 0, 0, 5, 1), -1);
  out_cap.text();
}

} // namespace

namespace {

// A series 1-4 channel without a port register word gets no TCB write; with
// one, its six TCB words go to the card at 96 (0x60). Either way the
// channel's block is written to the card (channel 1 of a series 1-3 card:
// 48 words at 0x27000).
TEST(DmaCard, NoTcbWriteWithoutRegWord) {
  struct Case {
    int32_t reg;
    size_t tcb_writes;
  } cases[] = {{0, 0}, {0x10, 6}};
  for (const Case& k : cases) {
    Rig r(3);
    r.port(1, PT_STREAM, 1);
    r.h.dmac[0][Reg] = k.reg;
    MAPSTRUCT m = ring_map(0x1000000, 0x10000);
    ASSERT_EQ(qub_dmasetup(&r.h, 1, -1, &m, 0, 0), 1);
    EXPECT_EQ(r.h.dmac[0][Tcbp], 96);
    size_t tcb = 0, block = 0;
    for (const auto& e : r.commands(1)) {
      tcb += e.cmd[1] >= 96 && e.cmd[1] < 102;
      block += e.cmd[1] >= 0x27000 && e.cmd[1] < 0x27030;
    }
    EXPECT_EQ(tcb, k.tcb_writes) << "register word " << k.reg;
    EXPECT_EQ(block, 48u) << "register word " << k.reg;
  }
}

} // namespace

namespace {

// A card-memory test transfer fits its staging size to the ring whether the
// caller's flags or the handle's open flags carry the TEST bit. On a series-5
// card (type 6: channel 1's block at 0x27000) an 8 KiB ring takes 4096
// staging words; the fit drops them to 2048, the 2048 elements of the ring.
// A 3 MiB ring takes 0x80000 words; the fit drops them to 393216, half its
// 786432 elements, a size the series-5 TCB cannot hold: refused, nothing
// written to the card nor queued. Without the bit the series-5 size stands.
TEST(DmaCard, Series5StagingFitForTestTransfers) {
  struct Case {
    const char* what;
    const char* items;
    int flags;
    uint64_t bytes;
    int result;
    int32_t csize;
    const char* out;
  } cases[] = {
      {"8 KiB, handle opened with TEST", "IOM=TEST,TEST", 0, 0x2000, 1, 2048, ""},
      {"8 KiB, the caller's bit 0", "IOM=TEST", 1, 0x2000, 1, 2048, ""},
      {"8 KiB, no test bit", "IOM=TEST", 0, 0x2000, 1, 4096, ""},
      {"3 MiB, handle opened with TEST", "IOM=TEST,TEST", 0, 3u << 20, 0, 0,
       "Cannot support non-power2 CSIZE=393216 \n"},
      {"3 MiB, no test bit", "IOM=TEST", 0, 3u << 20, 1, 0x80000, ""},
  };
  for (const Case& k : cases) {
    Rig r(6, k.items);
    ASSERT_EQ((r.h.flags & QUBF_TEST) != 0, std::string(k.items).find(",TEST") != std::string::npos) << k.what;
    r.port(1, PT_MODULE, 1);
    MAPSTRUCT m = ring_map(0x40000000, k.bytes);
    int result;
    std::string out;
    {
      qor::test::Capture out_cap;
      result = qub_dmasetup(&r.h, 1, -1, &m, -1, k.flags);
      out = out_cap.text();
    }
    EXPECT_EQ(result, k.result) << k.what;
    EXPECT_EQ(out, k.out) << k.what;
    EXPECT_EQ(int32_t(r.card->mem(0x27000 + Csize)), k.csize) << k.what;
    EXPECT_EQ(r.card->mem(0x27F80), k.result == 1 ? 0x27000u : 0u) << k.what;
  }
}

} // namespace
