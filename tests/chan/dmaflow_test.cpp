// Moving data end to end on simulated cards: a test-ramp port, a mapped host
// ring, reset, start, following the card with the streaming pointers, stop;
// passes that end by themselves, missed buffers, dead cards and the
// virtual-buffer mode.
#include "datapath/flow_fixture.h"
#include "support/capture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace flowtest;

namespace {

class EndToEnd : public testing::TestWithParam<CardKind> {};

// Reads `total` bytes in pieces through qub_dmaxfer and checks every word
// against the ramp (word n of the run holds n).
void followRamp(Rig& r, size_t total, size_t piece) {
  std::vector<uint32_t> buf(piece / 4);
  uint32_t expect = 0;
  for (size_t done = 0; done < total; done += piece) {
    ASSERT_EQ(qub_dmaxfer(&r.h, 1, buf.data(), int(piece), 0), int(piece)) << "at " << done;
    for (size_t k = 0; k < buf.size(); ++k, ++expect) ASSERT_EQ(buf[k], expect) << "word " << expect;
  }
}

TEST_P(EndToEnd, ContinuousRampAcrossThreeWraps) {
  Rig r(GetParam().type, GetParam().drvver);
  const size_t ringBytes = 0x10000;
  MAPSTRUCT map = r.ring(ringBytes);
  ASSERT_EQ(r.rampPort(16, 1000000), 1);
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  EXPECT_NE(r.cardWord(1, Stat), 0);
  // three full wraps and a bit, in pieces that do not divide the transfers
  followRamp(r, 3 * ringBytes + 0x3000, 0x1000);
  EXPECT_EQ(r.h.lastcycle[0], 3);
  EXPECT_GE(qub_dmafunc(&r.h, 1, -5), 3);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
  const std::string out = out_cap.text();
  EXPECT_EQ(out.find("Fell behind"), std::string::npos) << out;
  EXPECT_EQ(r.cardWord(1, Stat), 0);
  EXPECT_EQ(r.cardWord(1, ToDo), 0);
  EXPECT_EQ(qub_dmaqueue(&r.h, 1, 0), 0);
  EXPECT_EQ(r.card->mem(r.h.cbase | 0x7F80), 0u); // queue empty
  EXPECT_EQ(r.h.sindex[0], 0);
  // the card stopped: no more data moves
  const int32_t hidx = r.cardWord(1, Hindex);
  r.sim.virtual_clock().sleep_us(100000);
  EXPECT_EQ(r.cardWord(1, Hindex), hidx);
}

TEST_P(EndToEnd, PassesEndByThemselves) {
  for (int passes : {1, 3}) {
    Rig r(GetParam().type, GetParam().drvver);
    MAPSTRUCT map = r.ring(0x8000);
    r.rampPort();
    ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
    ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
    ASSERT_EQ(qub_dmafunc(&r.h, 1, passes), 0);
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), 0) << passes;
    EXPECT_EQ(r.cardWord(1, ToDo), 0);
    EXPECT_EQ(r.cardWord(1, Stat), 0);
    EXPECT_EQ(r.cardWord(1, Hcycle), passes);
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), 0);
    // the last pass left the ring holding its ramp
    const auto* w = static_cast<const uint32_t*>(map.vaddr);
    const uint32_t first = uint32_t((passes - 1) * 0x8000 / 4);
    for (uint32_t k = 0; k < 0x8000 / 4; ++k) ASSERT_EQ(w[k], first + k);
  }
}

TEST_P(EndToEnd, MissedBuffersMakeWaitReportThem) {
  Rig r(GetParam().type, GetParam().drvver);
  MAPSTRUCT map = r.ring(0x8000);
  r.rampPort();
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  r.engine().miss(1, 3);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 2), 0);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), -2);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -10), 3);
  // Reset clears the count
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -10), 0);
}

TEST_P(EndToEnd, DeadCardFailsWithinTheTimeouts) {
  Rig r(GetParam().type, GetParam().drvver);
  MAPSTRUCT map = r.ring(0x10000);
  r.rampPort();
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  std::vector<uint8_t> buf(0x1000);
  ASSERT_EQ(qub_dmaxfer(&r.h, 1, buf.data(), 0x1000, 0), 0x1000);
  r.card->set_faults({.silent = true});
  const uint64_t t0 = r.now();
  void* ptr = nullptr;
  // Through the mailbox the index read fails (-2); an index register of the
  // driver still reads, stale, and the call gives up at TIMEOUT (0).
  const int got = qub_dmaxptr(&r.h, 1, &ptr, 0x8000, 0);
  const bool viaRegister = GetParam().drvver > 337;
  EXPECT_EQ(got, viaRegister ? 0 : -2);
  // Wait meets the dead card (-3), or is refused once it is marked dead.
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), viaRegister ? -3 : -1);
  EXPECT_EQ(r.h.state, QUB_DEAD);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, 0), -1);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -16), -1);
  EXPECT_EQ(qub_dmaxptr(&r.h, 1, &ptr, 0x1000, 0), -2);
  const uint64_t spent = r.now() - t0;
  const std::string out = out_cap.text();
  // TIMEOUT (5 s) plus one unanswered card command (4 s)
  EXPECT_LT(spent, 9500000u) << "virtual us";
  EXPECT_NE(out.find("not responding"), std::string::npos);
}

TEST_P(EndToEnd, WaitOnACardThatStopsAnsweringMidRun) {
  Rig r(GetParam().type, GetParam().drvver);
  MAPSTRUCT map = r.ring(0x10000);
  r.rampPort();
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  r.card->set_faults({.silent = true});
  qor::test::Capture out_cap;
  const uint64_t t0 = r.now();
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), -3);
  out_cap.text();
  EXPECT_LT(r.now() - t0, 10000000u);
}

INSTANTIATE_TEST_SUITE_P(Cards, EndToEnd,
                         testing::Values(CardKind{3, 300, "series3_block_index"},
                                         CardKind{4, 512, "series4_index_register"},
                                         CardKind{6, 512, "series5_index_register"},
                                         CardKind{6, 300, "series5_block_index"}),
                         kindName);

class VirtualBuffer : public testing::TestWithParam<CardKind> {};

// One pass of channel 1 over its virtual buffer, waited for: every word of
// buf holds the ramp; the transfers the card said were ready (command 13).
int onePass(Rig& r, const std::vector<uint32_t>& buf) {
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  r.sim.clear_trace();
  EXPECT_EQ(qub_dmafunc(&r.h, 1, 1), 0);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), 0);
  for (uint32_t k = 0; k < buf.size(); ++k) {
    EXPECT_EQ(buf[k], k);
    if (buf[k] != k) break;
  }
  int ready = 0;
  for (const auto& e : r.sim.commands())
    if (e.cmd[0] == 13 && e.answer != 0) ++ready;
  return ready;
}

TEST_P(VirtualBuffer, MovesTheBufferThroughTheFifo) {
  Rig r(GetParam().type, GetParam().drvver);
  std::vector<uint32_t> buf(1024, 0xDEADBEEF);
  r.rampPort();
  // series 5: the staging buffer of a small ring is named (1024 words)
  if (r.h.isY5) r.use_config("CSIZE=4");
  MAPSTRUCT map{};
  map.bytes = 4096;
  map.vaddr = buf.data();
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, 1024, 0), 1);
  EXPECT_EQ(r.h.dmac[0][Haddr], 0);
  EXPECT_EQ(r.h.dmac[0][Hxfes] * r.h.hunit, 1024); // 256-word transfers
  EXPECT_EQ(onePass(r, buf), 4);
}

INSTANTIATE_TEST_SUITE_P(Cards, VirtualBuffer,
                         testing::Values(CardKind{3, 300, "series3"}, CardKind{6, 300, "series5"}), kindName);

// On series-5 cards with the staging size the set-up chooses itself: a
// 64 KiB buffer (16384 elements) halves the staging buffer from 0x200000
// words down to 16384 words; the automatic block, 4096 words at first, is
// 8 ms of a 1 MHz 16-bit port and halves once to 2048 words (below 4096
// the halving stops). Each transfer, 8 KiB, is twice the card's FIFO, so
// the card hands it over as the host reads; every word of the one pass
// arrives.
class VirtualBufferS5 : public testing::TestWithParam<CardKind> {};

TEST_P(VirtualBufferS5, TransfersLargerThanTheFifo) {
  Rig r(GetParam().type, GetParam().drvver);
  ASSERT_TRUE(r.h.isY5);
  std::vector<uint32_t> buf(16384, 0xDEADBEEF);
  r.rampPort(16, 1000000);
  MAPSTRUCT map{};
  map.bytes = buf.size() * 4;
  map.vaddr = buf.data();
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
  EXPECT_EQ(r.h.dmac[0][Csize], 16384);
  EXPECT_EQ(r.h.dmac[0][Block], 2048);
  EXPECT_EQ(r.h.dmac[0][Hxfes] * r.h.hunit, 8192);
  ASSERT_GT(2048u, r.card->desc().fifo_words);
  EXPECT_EQ(onePass(r, buf), 8);
}

INSTANTIATE_TEST_SUITE_P(Cards, VirtualBufferS5, testing::Values(CardKind{5, 300, "qub5"}, CardKind{6, 300, "qub6"}),
                         kindName);

} // namespace

namespace {

// The same run on a card opened by qub_open, with a driver DMA buffer mapped
// by qub_mapmem as the ring.
class OpenedCard : public testing::TestWithParam<int> {};

TEST_P(OpenedCard, RampThroughAMappedDriverBuffer) {
  qor::test::OpenedCard c(CardDesc::of_type(GetParam(), 2), {.items = "IOM=TEST,TIMEOUT=5"});
  ASSERT_TRUE(c.handle);
  QUBSTRUCT* h = c.handle.get();
  qor::test::Capture out;
  MAPSTRUCT map{};
  map.bytes = 0x10000;
  ASSERT_EQ(qub_mapmem(h, &map, 0, 1), 1);
  ASSERT_NE(map.vaddr, nullptr);
  ASSERT_EQ(qub_ioport(h, 0, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0), 1);
  ASSERT_GE(qub_dmasetup(h, 1, -1, &map, -1, 0), 1);
  ASSERT_EQ(qub_dmafunc(h, 1, -8), 0);
  ASSERT_EQ(qub_dmafunc(h, 1, -2), 0);
  std::vector<uint32_t> buf(0x1000 / 4);
  uint32_t expect = 0;
  for (int piece = 0; piece < 3 * 16 + 5; ++piece) {
    ASSERT_EQ(qub_dmaxfer(h, 1, buf.data(), 0x1000, 0), 0x1000);
    for (uint32_t v : buf) ASSERT_EQ(v, expect++);
  }
  EXPECT_EQ(h->lastcycle[0], 3);
  ASSERT_EQ(qub_dmafunc(h, 1, 0), 0);
  EXPECT_EQ(qub_dmafunc(h, 1, -13), 0);
  EXPECT_EQ(qub_dmaqueue(h, 1, 0), 0);
  ASSERT_EQ(qub_mapmem(h, &map, 0, -1), 1);
  EXPECT_EQ(qub_close(h), 1);
  const std::string text = out.text();
  EXPECT_EQ(text.find("Fell behind"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cards, OpenedCard, testing::Values(3, 6));

} // namespace

namespace {

// Rings of a test-ramp port on a series-5 card, whose handle the ramp port
// gave its TEST bit: the staging size is the series-5 rule's (0x200000
// words, halved while 4 bytes x size exceed the ring), fitted as for a
// card-memory test transfer to a size that divides the ring. A ring that is
// a multiple of the rule's size keeps it, and the card moves the ramp into
// it. A fitted size that is no power of two (3 MiB: 0x80000 words dropped
// to 393216; 1536 KiB: 0x40000 dropped to 196608), or a CSIZE that is none
// (CSIZE=3: 768 words), is refused before anything reaches the card.
struct RingCase {
  const char* name;
  size_t bytes;
  const char* config;
  int result;
  int32_t csize;
  const char* said;
};

class Series5Ring : public testing::TestWithParam<RingCase> {};

TEST_P(Series5Ring, StagingOfTheRuleFitted) {
  const RingCase& k = GetParam();
  Rig r(5, 300);
  r.rampPort(16, 1000000);
  ASSERT_TRUE(r.h.flags & QUBF_TEST);
  r.use_config(k.config);
  MAPSTRUCT map = r.ring(k.bytes);
  const int32_t before = r.cardWord(1, Csize);
  std::string said;
  int result;
  {
    qor::test::Capture out;
    result = qub_dmasetup(&r.h, 1, -1, &map, -1, 0);
    said = out.text();
  }
  EXPECT_EQ(said, k.said);
  if (k.result != 1) {
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(r.cardWord(1, Csize), before); // nothing written to the card
    EXPECT_EQ(qub_dmaqueue(&r.h, 1, 0), 0);  // nor queued
    return;
  }
  ASSERT_GE(result, 1);
  EXPECT_EQ(r.h.dmac[0][Csize], k.csize);
  EXPECT_EQ(r.cardWord(1, Csize), k.csize);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  {
    qor::test::Capture quiet;
    ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  }
  r.sim.virtual_clock().sleep_us(20000); // 20 ms: 40000 bytes of the ramp
  const auto* w = reinterpret_cast<const uint32_t*>(map.vaddr);
  for (uint32_t n = 0; n < 8192; ++n) ASSERT_EQ(w[n], n) << "word " << n;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, Series5Ring,
    testing::Values(RingCase{"ring3MiB", 3u << 20, "", 0, 0, "Cannot support non-power2 CSIZE=393216 \n"},
                    RingCase{"ring4MiB", 4u << 20, "", 1, 0x100000, ""},
                    RingCase{"ring1536KiB", 1536u << 10, "", 0, 0, "Cannot support non-power2 CSIZE=196608 \n"},
                    RingCase{"ring2MiB", 2u << 20, "", 1, 0x80000, ""},
                    RingCase{"csize3", 3u << 20, "CSIZE=3", 0, 0, "Cannot support non-power2 CSIZE=768 \n"}),
    [](const testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

} // namespace
