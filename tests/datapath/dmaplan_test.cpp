// The DMA set-up plan: staging size and address, fit, block, host geometry,
// TCB and the messages of refused set-ups.
#include <gtest/gtest.h>

#include <string>

#include "datapath/dmaaddr.h"
#include "datapath/dmaplan.h"
#include "dma_fixture.h"
#include "support/capture.h"

using namespace qor::datapath;
using dmatest::Series;

namespace {

struct PlanRun {
  std::vector<ChannelPlan> plans;
  std::string out, err;
  int status() const { return plans.empty() ? -99 : plans.back().status; }
};

PlanRun plan(QUBSTRUCT& p, Scratch& s, PlanRequest r, const PlanOptions& o = {}) {
  PlanRun run;
  qor::test::Capture out_cap;
  qor::test::Capture err_cap(qor::test::Stream::Err);
  run.plans = planSetup(p, s, r, o);
  run.err = err_cap.text();
  run.out = out_cap.text();
  return run;
}

void port(QUBSTRUCT& p, int ch, int type, int portIndex, int bits = 16, int rate = 10000000, int dec = 1) {
  int32_t* b = p.dmac[ch - 1];
  b[Type] = type;
  b[Port] = portIndex;
  b[Bits] = bits;
  b[Rate] = rate;
  b[Dec] = dec;
}

// A host ring of 0x31000 bytes against 8192 staging words on a series 1-3
// card: the fit takes 7168 words with divisor 4, block 1792.
TEST(DmaPlan, FitDropsStagingToDivisorOfRing) {
  auto p = dmatest::makeHandle(Series::S13);
  ASSERT_EQ(qub_setkeyl(p.get(), 0, KEY_VERBOSE, QUBV_PROGRESS), 1);
  port(*p, 1, PT_STREAM, 1);
  Scratch s;
  s.load(*p);
  PlanRequest r{1, -1, 0x12340000, 0x31000, 0, nullptr, 0, 0};
  const PlanRun run = plan(*p, s, r);
  ASSERT_EQ(run.status(), 1) << run.out;
  EXPECT_NE(run.err.find("Dropped CSIZE=8192 to 7168/4 for HSIZE=50176\n"), std::string::npos) << run.err;
  const int32_t* b = s.dmac[0];
  EXPECT_EQ(b[Csize], 7168);
  EXPECT_EQ(b[Block], 1792);
  EXPECT_EQ(b[Caddr], 0x28000);
  EXPECT_EQ(b[Cindex], 0x28000);
  EXPECT_EQ(b[Cind], 0x28000);
  EXPECT_EQ(b[Haddr], 0x12340000 >> 2);
  EXPECT_EQ(b[Hindex], b[Haddr]);
  EXPECT_EQ(b[Hind], b[Haddr]);
  EXPECT_EQ(b[Hsize], 50176);
  EXPECT_EQ(b[Iper], 7);
  EXPECT_EQ(b[Dir], -1);
  EXPECT_EQ(b[Multi], 1);
  EXPECT_EQ(b[Hindp], 0x27002);
  EXPECT_EQ(b[Tcbp], 96);
  EXPECT_EQ(b[Cindp], 96);
  EXPECT_EQ(b[Cntrl], 0x205);
  EXPECT_EQ(b[Mcsr], 0x30);
  EXPECT_EQ(b[Cxfer], 1792);
  EXPECT_EQ(b[Cxfes], 1795); // input prefetch of 3 words
  EXPECT_EQ(b[Hxfer], 1792);
  EXPECT_EQ(b[Hxfes], 1795);
  const int32_t want[6] = {0x28000, 1, 7168, 0, 0xFFFF, -7168};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s.tcb[0][k], want[k]) << k;
  // the handle itself is untouched by planning
  EXPECT_EQ(p->dmac[0][Csize], 0);
}

// On series 5 the transfer block holds the staging size as log2 of its
// bytes less 12 in 4 bits: 4 KiB (CSIZE=4, 1024 words) to 128 MiB
// (CSIZE=131072, 2^25 words). CSIZE=3 (768 words) is no power of two; CSIZE=1
// and 2 (1 and 2 KiB) and CSIZE=262144 (256 MiB) are powers of two that the
// field cannot hold, each refused with its reason.
TEST(DmaPlan, Series5CsizeTheTransferBlockCannotHoldIsRefused) {
  const struct Case {
    int csize, status;
    const char* out;
  } cases[] = {
      {3, 0, "Cannot support non-power2 CSIZE=768 \n"},
      {1, 0,
       "Cannot support CSIZE=256: the transfer block holds staging sizes of 4096 to 134217728 bytes, not 1024\n"},
      {2, 0,
       "Cannot support CSIZE=512: the transfer block holds staging sizes of 4096 to 134217728 bytes, not 2048\n"},
      {4, 1, ""},
      {131072, 1, ""},
      {262144, 0,
       "Cannot support CSIZE=67108864: the transfer block holds staging sizes of 4096 to 134217728 bytes, not "
       "268435456\n"},
  };
  for (const Case& k : cases) {
    auto p = dmatest::makeHandle(Series::S5);
    port(*p, 3, PT_MODULE, 1);
    Scratch s;
    s.load(*p);
    PlanOptions o;
    o.csize = k.csize;
    const PlanRun run = plan(*p, s, PlanRequest{3, -1, 0x40000000, 0x100000, 0, nullptr, -1, 0}, o);
    EXPECT_EQ(run.status(), k.status) << k.csize;
    EXPECT_EQ(run.out, k.out) << k.csize;
  }
}

// A block below the host unit (64 bytes on series 5) moves no host units
// a transfer: refused. The request of 32 bytes is 8 words (a divisor of
// the staging size), BLOCK=32 the same; 64 bytes is one unit. On series
// 1-3 the unit is 4 bytes, and a 4-byte block is one.
TEST(DmaPlan, BlockBelowTheHostUnitIsRefused) {
  struct Case {
    Series series;
    int request, option, status, hxfer;
    const char* out;
  } cases[] = {
      {Series::S5, 32, -1, 0, 0, "Err: DMA block of 32 bytes on channel 3 is less than the host unit of 64 bytes\n"},
      {Series::S5, 4, -1, 0, 0, "Err: DMA block of 4 bytes on channel 3 is less than the host unit of 64 bytes\n"},
      {Series::S5, -1, 32, 0, 0, "Err: DMA block of 32 bytes on channel 3 is less than the host unit of 64 bytes\n"},
      {Series::S5, 64, -1, 1, 1, ""},
      {Series::S5, -1, 64, 1, 1, ""},
      {Series::S13, 4, -1, 1, 1, ""},
  };
  for (const auto& k : cases) {
    auto p = dmatest::makeHandle(k.series);
    port(*p, 3, PT_STREAM, 1);
    Scratch s;
    s.load(*p);
    PlanOptions o;
    o.block = k.option;
    const PlanRun run = plan(*p, s, PlanRequest{3, -1, 0x40000000, 0x100000, 0, nullptr, k.request, 0}, o);
    EXPECT_EQ(run.status(), k.status) << k.request << " " << k.option << "\n" << run.out;
    EXPECT_EQ(run.out, k.out) << k.request << " " << k.option;
    if (k.status == 1) {
      EXPECT_EQ(s.dmac[2][Hxfer], k.hxfer);
    }
  }
}

struct AlignCase {
  Series s;
  int type, flags;
  uint64_t bytes;
  const char* msg;
};

class Align : public ::testing::TestWithParam<AlignCase> {};

TEST_P(Align, Message) {
  const auto c = GetParam();
  auto p = dmatest::makeHandle(c.s);
  port(*p, 2, c.type, 1);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{2, -1, 0x1000000, c.bytes, 0, nullptr, -1, c.flags});
  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.out, c.msg);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Align,
    ::testing::Values(AlignCase{Series::S13, PT_MODULE, 0x10000, 0x1000, "Count 4096 must be 6 byte aligned\n"},
                      AlignCase{Series::S13, PT_STREAM, 0, 0x1002, "Count 4098 must be 4 byte aligned\n"},
                      AlignCase{Series::S5, PT_MODULE, 0, 0x1020, "Count 4128 must be 64 byte aligned\n"},
                      // six-byte elements only on series 1-4
                      AlignCase{Series::S5, PT_MODULE, 0x10000, 0x1010, "Count 4112 must be 64 byte aligned\n"}));

TEST(DmaPlan, Series5DefaultStagingHalvesToRing) {
  auto p = dmatest::makeHandle(Series::S5);
  port(*p, 1, PT_MODULE, 1, 16, 10000000, 1);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{1, -1, 0x40000000, 0x100000, 0, nullptr, -1, 0});
  ASSERT_EQ(run.status(), 1) << run.out;
  const int32_t* b = s.dmac[0];
  EXPECT_EQ(b[Csize], 0x40000);
  EXPECT_EQ(b[Caddr], 0x1000000);
  EXPECT_EQ(b[Haddr], 0x40000000 >> 6);
  EXPECT_EQ(b[Hsize], 0x100000 / 64);
  EXPECT_EQ(b[Block], 4096); // halved from 0x10000 until a block lasts under 1 ms
  EXPECT_EQ(b[Mcsr], 0x430);
  EXPECT_EQ(b[Cntrl], 0x205);
  EXPECT_EQ(b[Tcbp], int32_t(0x3F6043D4));
  EXPECT_EQ(b[Cxfes], 4096);
  EXPECT_EQ(b[Hxfer], 256);
  EXPECT_EQ(s.tcb[0][0], 0x04000008);
  EXPECT_EQ(s.tcb[0][1], -1);
  EXPECT_EQ(run.plans.back().tcbBytes, 8);
}

// The automatic block on series 5 (a ring of 1 MiB: 0x40000 staging words,
// block 0x10000 words before halving) lasts at most about a millisecond at
// the card: 16-bit samples at 10 MHz, times the decimation the card
// applies. A block of w words holds 2w samples, 0.2w us at the card's
// decimation 1: 0x10000 halves to 0x1000 (819 us); at a card decimation
// of 10, 0x1000 (8.2 ms) halves once more to 0x800, the first below 4096
// words. Only the ports whose set-up takes a decimation (tuner, core and
// bank ports) decimate on the card; the others (module, test ramp, stream,
// link, internal, external) decimate on the host (the card moves the
// port's own samples), and a Dec below 1 is no card decimation (a host
// averaging, or none): those halve as at 1. (Before, a Dec below 1 never
// halved, so the card moved 0x10000 words, 13 ms, at a time, and the
// module port and the ramp halved by the host's decimation; then the
// stream, link, internal and external ports still did.)
TEST(DmaPlan, Series5AutomaticBlockLastsAboutAMillisecondAtTheCard) {
  const struct {
    int type, dec;
    int32_t block;
  } cases[] = {{PT_TUNER, 1, 0x1000},     {PT_TUNER, 10, 0x800},   {PT_CORE, 10, 0x800},    {PT_TUNER, -4, 0x1000},
               {PT_TUNER, 0, 0x1000},     {PT_STREAM, 10, 0x1000}, {PT_LINK, 10, 0x1000},   {PT_INTERNAL, 10, 0x1000},
               {PT_EXTERNAL, 10, 0x1000}, {PT_MODULE, 1, 0x1000},  {PT_MODULE, 10, 0x1000}, {PT_MODULE, -4, 0x1000},
               {PT_RAMP, 4, 0x1000},      {PT_RAMP, -4, 0x1000}};
  for (const auto& k : cases) {
    SCOPED_TRACE("type " + std::to_string(k.type) + ", Dec " + std::to_string(k.dec));
    auto p = dmatest::makeHandle(Series::S5);
    port(*p, 1, k.type, 1, 16, 10000000, k.dec);
    Scratch s;
    s.load(*p);
    const PlanRun run = plan(*p, s, PlanRequest{1, -1, 0x40000000, 0x100000, 0, nullptr, -1, 0});
    ASSERT_EQ(run.status(), 1) << run.out;
    EXPECT_EQ(s.dmac[0][Csize], 0x40000);
    EXPECT_EQ(s.dmac[0][Block], k.block);
  }
}

TEST(DmaPlan, Series5SlowRateCapsStaging) {
  auto p = dmatest::makeHandle(Series::S5);
  port(*p, 20, PT_MODULE, 2, 16, 500000, 1);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{20, 1, 0x40000000, 0x1000000, 0, nullptr, -1, 0});
  ASSERT_EQ(run.status(), 1) << run.out;
  EXPECT_EQ(s.dmac[19][Csize], 0x4000);
  // channel index 19 (> 11) without a family code: (20 + 0xB3) x 0x40000 =
  // 199 x 0x40000, already a multiple of the 0x4000 staging size
  EXPECT_EQ(s.dmac[19][Caddr], 0x31C0000);
  EXPECT_EQ(s.dmac[19][Mcsr], 0x10 | 0x400);
}

TEST(DmaPlan, NoFittingStagingSize) {
  auto p = dmatest::makeHandle(Series::S13);
  port(*p, 1, PT_STREAM, 1);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{1, -1, 0x1000000, 3 * 8191 * 4, 0, nullptr, -1, 0});
  EXPECT_EQ(run.status(), -1);
  EXPECT_EQ(run.out, "Could not find CSIZE for HSIZE=24573\n");
}

TEST(DmaPlan, HostBufferTooLarge) {
  auto p = dmatest::makeHandle(Series::S13);
  port(*p, 33, PT_INTERNAL, 1);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{33, -1, 0x1000000, uint64_t(16384) * 0x10001, 0, nullptr, -1, 0});
  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.out, "Host buffer must be less than (64K*16384) bytes\n");
}

TEST(DmaPlan, BlockRequestTakesSmallestDivisor) {
  auto p = dmatest::makeHandle(Series::S13);
  port(*p, 1, PT_STREAM, 1);
  Scratch s;
  s.load(*p);
  ASSERT_EQ(plan(*p, s, PlanRequest{1, 1, 0x1000000, 0x10000, 0, nullptr, 1000, 0}).status(), 1);
  EXPECT_EQ(s.dmac[0][Block], 256);
  EXPECT_EQ(s.dmac[0][Mcsr], 0x1010);
  EXPECT_EQ(s.dmac[0][Cntrl], 0x201);
  PlanOptions o;
  o.block = 0x800;
  ASSERT_EQ(plan(*p, s, PlanRequest{1, 1, 0x1000000, 0x10000, 0, nullptr, 1000, 0}, o).status(), 1);
  EXPECT_EQ(s.dmac[0][Block], 0x200);
}

// A MODULE port 3 pair: the slave is member 2 of the set, planned first,
// sharing the master's staging buffer at offset 1.
TEST(DmaPlan, InterleavePairSharesStaging) {
  auto p = dmatest::makeHandle(Series::S13);
  port(*p, 1, PT_MODULE, 3);
  port(*p, 2, PT_MODULE, 3);
  p->dmac[0][Slave] = 2;
  p->dmac[0][Master] = -1;
  p->dmac[1][Master] = 1;
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{1, -1, 0x1000000, 0x40000, 0, nullptr, 0, 0});
  ASSERT_EQ(run.plans.size(), 2u);
  EXPECT_EQ(run.plans[0].dmac, 2);
  EXPECT_EQ(run.plans[1].dmac, 1);
  ASSERT_EQ(run.status(), 1) << run.out;
  EXPECT_EQ(run.plans[0].status, 1);
  EXPECT_EQ(s.dmac[0][Caddr], 0x28000);
  EXPECT_EQ(s.dmac[1][Caddr], 0x28001);
  EXPECT_EQ(s.dmac[1][Csize], s.dmac[0][Csize]);
  EXPECT_EQ(s.tcb[0][XInc], 2);
  EXPECT_EQ(s.tcb[1][XInc], 2);
  EXPECT_EQ(s.tcb[1][XCnt], s.dmac[0][Csize] / 2);
  // series 1-4: the master publishes its index where the slave's TCB is
  EXPECT_EQ(s.dmac[0][Cindp], s.dmac[1][Tcbp]);
  EXPECT_EQ(s.ilvmember, 2);
  EXPECT_EQ(s.ilvcount, 2);
}

TEST(DmaPlan, InterleaveWithoutSlaveFailsWhole) {
  auto p = dmatest::makeHandle(Series::S13);
  port(*p, 1, PT_MODULE, 3);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{1, -1, 0x1000000, 0x40000, 0, nullptr, 0, 0});
  EXPECT_EQ(run.status(), -1);
}

// CSIZE in six-byte mode on a series 1-3 card: the staging region is 0x4000
// (six-byte) words at base + 0x5558 (0x25558), and CSIZE is held to it, so
// a buffer never starts below the region; COFFS moves it within the region.
// Channel 1 is member 1 of the six-byte pair with channel 2.
TEST(DmaPlan, SixByteCsizeHeldToItsRegion) {
  struct Case {
    int csize, coffs;
    int32_t words, caddr;
  } cases[] = {
      {0x80, -1, 0x4000, 0x25558},   // 0x8000 words asked
      {0x80, 0x10, 0x4000, 0x25558}, // no room left to move it
      {0x20, 0x10, 0x2000, 0x25558 + 0x1000},
      {0x40, -1, 0x4000, 0x25558},
  };
  for (const Case& k : cases) {
    auto p = dmatest::makeHandle(Series::S13);
    port(*p, 1, PT_MODULE, 1);
    port(*p, 2, PT_MODULE, 1);
    p->dmac[0][Slave] = 2;
    Scratch s;
    s.load(*p);
    PlanOptions o;
    o.csize = k.csize;
    o.coffs = k.coffs;
    // 0x30000 bytes: 0x8000 six-byte elements
    const PlanRun run = plan(*p, s, PlanRequest{1, -1, 0x1000000, 0x30000, 0, nullptr, 0, kFlagSixByte}, o);
    ASSERT_EQ(run.status(), 1) << k.csize << " " << run.out;
    EXPECT_EQ(s.dmac[0][Csize], k.words) << k.csize;
    EXPECT_EQ(s.dmac[0][Caddr], k.caddr) << k.csize;
    EXPECT_EQ(s.dmac[1][Caddr], k.caddr + 1) << k.csize; // member 2
  }
}

TEST(DmaPlan, ChainedTcbOnChannel7) {
  auto p = dmatest::makeHandle(Series::S13);
  port(*p, 7, PT_STREAM, 1);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{7, -1, 0x1000000, 0x8000, 0, nullptr, 0, 0});
  ASSERT_EQ(run.status(), 1) << run.out;
  const auto& cp = run.plans.back();
  EXPECT_TRUE(cp.chained);
  EXPECT_EQ(cp.chainAt, 0x27F30u);
  EXPECT_EQ(s.tcb[6][TChain], 0x7F37);
  const std::array<int32_t, 8> rec = {0, 0, -8192, 0xFFFF, 0x7F37, 8192, 1, 0x28000};
  EXPECT_EQ(cp.chainRec, rec);
}

// Series 4 with MEM=EXT chains every channel's TCB through a record of 8
// words at base | 0x7F00 + 8 i. Channel 14 (i = 13) takes the last, at
// 0x7F68; channel 15's would be at 0x7F70 and channel 16's at 0x7F78 (the
// TCB word of channels without a slot), 17's over the DMA queue at 0x7F80:
// refused with a message and 0.
TEST(DmaPlan, Series4ChainedTcbSlots) {
  for (int ch : {14, 15, 16, 17}) {
    auto p = dmatest::makeHandle(Series::S4);
    port(*p, ch, PT_STREAM, 1);
    Scratch s;
    s.load(*p);
    PlanOptions o;
    o.mem = 2;
    const PlanRun run = plan(*p, s, PlanRequest{ch, -1, 0x1000000, 0x3C000, 0, nullptr, 0, 0}, o);
    if (ch == 14) {
      ASSERT_EQ(run.status(), 1) << run.out;
      EXPECT_TRUE(run.plans.back().chained);
      EXPECT_EQ(run.plans.back().chainAt & 0x7FFFu, 0x7F68u);
    } else {
      EXPECT_EQ(run.status(), 0) << ch;
      EXPECT_EQ(run.out, "Err: DMA channel " + std::to_string(ch) + " has no chained TCB slot\n");
    }
  }
}

TEST(DmaPlan, CardMemoryTestTransfer) {
  auto p = dmatest::makeHandle(Series::S13);
  port(*p, 1, PT_STREAM, 1);
  Scratch s;
  s.load(*p);
  ASSERT_EQ(plan(*p, s, PlanRequest{1, -1, 0x1000000, 0x1000, 0, nullptr, 0, kFlagTest}).status(), 1);
  const int32_t* b = s.dmac[0];
  EXPECT_EQ(b[Csize], 1024);
  EXPECT_EQ(b[Caddr], 0x27A00);
  EXPECT_EQ(b[Reg], -1);
  EXPECT_EQ(s.tcb[0][XInd], 1024 + 0x27A00 + 32);
  EXPECT_EQ(b[Cindp], 0x27000 + 30);
  EXPECT_EQ(b[Cind], 4 * 0x27A00 + 4 * 1024 + 128);
}

struct RowCase {
  const char* name;
  Series s;
  int type, portIndex, tkind, cardType;
  int32_t csize, caddr;
};

class Rows : public ::testing::TestWithParam<RowCase> {};

TEST_P(Rows, StagingPerPortType) {
  const auto c = GetParam();
  auto p = dmatest::makeHandle(c.s);
  if (c.cardType) p->type = c.cardType;
  p->tkind = c.tkind;
  p->ntuners = 8;
  port(*p, 5, c.type, c.portIndex);
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{5, -1, 0x1000000, 0x40000, 0, nullptr, 0, 0});
  ASSERT_EQ(run.status(), 1) << run.out;
  EXPECT_EQ(s.dmac[4][Csize], c.csize);
  EXPECT_EQ(s.dmac[4][Caddr], c.caddr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rows,
    ::testing::Values(RowCase{"tuner23", Series::S13, PT_TUNER, 2, 0, 2, 4096, 0x20000 + 2 * 4096 + 0xD000},
                      RowCase{"tunerkind", Series::S13, PT_TUNER, 3, 1, 12, 8192, 0x20000 + 8192 * 2 + 0xC000},
                      RowCase{"gc4016", Series::S4, PT_TUNER, 2, 2, 10, 8192, 0x40000 + 0xC000 + 8192},
                      RowCase{"internal", Series::S13, PT_INTERNAL, 1, 0, 0, 4096, 0x20000 + 4096 + 0x7000},
                      RowCase{"external", Series::S13, PT_EXTERNAL, 2, 0, 0, 8192, 0x20000 + 2 * 8192 + 0xE000},
                      RowCase{"tbank", Series::S13, PT_TBANK, 2, 0, 0, 0x8000, 0x20000 + 0x18000},
                      RowCase{"core", Series::S13, PT_CORE, 2, 0, 0, 8192, 0x20000 + 0xC000 + 8192},
                      RowCase{"even", Series::S13, PT_STREAM, 2, 0, 0, 8192, 0x2A000}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(DmaPlanOptions, ReadFromConfiguration) {
  auto p = dmatest::makeHandle(Series::S13);
  ASSERT_TRUE(
      p.set_config("CSIZE=4,COFFS=2,MEM=EXT,CBASE=0x2000000,SKIPONCARD,DIO=1,BLOCK=1K,PPLM=2,RXRAWSDDS,NODMA=4"));
  const PlanOptions o = readPlanOptions(*p);
  EXPECT_EQ(o.csize, 4);
  EXPECT_EQ(o.coffs, 2);
  EXPECT_EQ(o.mem, 2);
  EXPECT_EQ(o.cbase, 0x2000000);
  EXPECT_EQ(o.skiponcard, 1);
  EXPECT_EQ(o.dio, 1);
  EXPECT_EQ(o.block, 1024);
  EXPECT_EQ(o.pplm, 2);
  EXPECT_TRUE(o.rxraw);
  EXPECT_EQ(o.nodma, 4);
  ASSERT_TRUE(p.set_config("TEST"));
  const PlanOptions d = readPlanOptions(*p);
  EXPECT_EQ(d.csize, -1);
  EXPECT_EQ(d.coffs, -1);
  EXPECT_EQ(d.mem, 0);
  EXPECT_EQ(d.cbase, 0x1000000);
  EXPECT_EQ(d.block, -1);
  EXPECT_FALSE(d.rxraw);
}

} // namespace

namespace {

// Series 5: every slave of the chain publishes its index where the master's
// TCB is; a slave that is not an interleave member is changed in the host
// copy only through the commit.
TEST(DmaPlan, Series5SlaveChainIndexWords) {
  auto p = dmatest::makeHandle(Series::S5);
  port(*p, 1, PT_MODULE, 3);
  port(*p, 2, PT_MODULE, 3);
  p->dmac[0][Slave] = 2;
  p->dmac[0][Master] = -1;
  p->dmac[1][Master] = 1;
  p->dmac[1][Slave] = 7; // a further slave outside the set
  Scratch s;
  s.load(*p);
  const PlanRun run = plan(*p, s, PlanRequest{1, -1, 0x40000000, 0x100000, 0, nullptr, -1, 0});
  ASSERT_EQ(run.status(), 1) << run.out;
  ASSERT_EQ(run.plans.size(), 2u);
  EXPECT_EQ(s.dmac[1][Cindp], s.dmac[0][Tcbp]);
  EXPECT_EQ(s.dmac[6][Cindp], s.dmac[0][Tcbp]);
  EXPECT_EQ(s.dmac[1][Caddr], s.dmac[0][Caddr] + 1);
  s.commit(*p, {2, 1});
  EXPECT_EQ(p->dmac[6][Cindp], p->dmac[0][Tcbp]);
  EXPECT_EQ(p->dmac[6][Csize], 0); // nothing else of channel 7 changes
}

} // namespace
