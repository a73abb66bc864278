// DMA control functions and the start/stop sequencer on a simulated card:
// function codes, Wait's time-out, starts the card never takes, Bury, side
// words and port resources, time-code mode, Reset, Load, Kill, ReShot.
#include "datapath/flow_fixture.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "datapath/tcframe.h"
#include "os/clock.h"
#include "platform/sim/boot/bootsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

using namespace flowtest;

namespace {

// A rig with the test-ramp port on channel 1 set up on a 64 KB ring and reset.
struct Ready : Rig {
  MAPSTRUCT map;
  // modules: the module items the card is opened with.
  explicit Ready(int type = 3, int rate = 1000000, const std::string& modules = "IOM=TEST")
      : Rig(simtest::data_path_card(type, 66), modules) {
    map = ring(0x10000);
    rampPort(16, rate);
    EXPECT_GE(qub_dmasetup(&h, 1, -1, &map, -1, 0), 1);
    EXPECT_EQ(qub_dmafunc(&h, 1, -8), 0);
    sim.clear_trace();
  }
  // A second test-ramp channel on the same side (port 1), its own ring.
  void second(int ch, int32_t mcfg = 0) {
    int32_t* b = h.dmac[ch - 1];
    std::copy(h.dmac[0], h.dmac[0] + 48, b);
    b[Mcfg] = mcfg;
    MAPSTRUCT m = ring(0x10000);
    EXPECT_GE(qub_dmasetup(&h, ch, -1, &m, -1, 0), 1);
    EXPECT_EQ(qub_dmafunc(&h, ch, -8), 0);
  }
};

TEST(DmaCtl, UnsupportedFunctions) {
  Ready r;
  for (int f : {-6, -21, -24, -100}) {
    qor::test::Capture out_cap;
    EXPECT_EQ(qub_dmafunc(&r.h, 1, f), -1);
    EXPECT_EQ(out_cap.text(), "Unsupported function " + std::to_string(f) + " in qub_dmafunc()\n");
  }
}

TEST(DmaCtl, RefusesBadChannelsHandlesAndDeadCards) {
  Ready r;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 49, -13), -1);
  EXPECT_EQ(qub_dmafunc(&r.h, 0, -13), -1);
  r.h.state = QUB_DEAD; // a card that died under an open handle: no call of a test can kill it
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), -1);
  r.h.state = QUB_OPEN;
  r.h.magic = 0; // a spoilt handle, which no library call leaves
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), -1);
  r.h.magic = QUB_MAGIC;
  out_cap.text();
}

TEST(DmaCtl, FiveStartsFivePasses) {
  Ready r;
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 5), 0);
  const uint32_t todo = blockAddress(r.h, 1) + ToDo;
  bool wrote5 = false;
  for (const auto& e : r.commands(1))
    if (e.cmd[1] == todo && e.cmd[2] == 5) wrote5 = true;
  EXPECT_TRUE(wrote5);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), 0);
  EXPECT_EQ(r.cardWord(1, Hcycle), 5);
  out_cap.text();
}

TEST(DmaCtl, WaitWithTimeoutZeroPollsOnce) {
  Ready r;
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  ASSERT_EQ(qub_setkeyl(&r.h, 0, KEY_TIMEOUT, 0), 1);
  r.sim.clear_trace();
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), -1);
  const uint32_t todo = blockAddress(r.h, 1) + ToDo;
  int polls = 0;
  for (const auto& e : r.commands(2))
    if (e.cmd[1] == todo) ++polls;
  EXPECT_EQ(polls, 1);
  qub_dmafunc(&r.h, 1, 0);
  out_cap.text();
}

TEST(DmaCtl, WaitOnAFinishedChannelNeverTimesOut) {
  Ready r;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 1), 0);
  r.sim.virtual_clock().sleep_us(200000); // the one pass is over
  ASSERT_EQ(qub_setkeyl(&r.h, 0, KEY_TIMEOUT, 0), 1);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), 0);
}

TEST(DmaCtl, WaitOnAnOutputWhoseStatNeverClearsGivesUpAtTheTimeout) {
  Ready r;
  r.h.dmac[0][Dir] = 1; // an output: Wait drains until the card's Stat is 0
  r.setCardWord(1, ToDo, 0);
  r.setCardWord(1, Stat, 1); // a card that never finishes the last transfer
  ASSERT_EQ(qub_setkeyl(&r.h, 0, KEY_TIMEOUT, 1), 1);
  const uint64_t t0 = r.now();
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), -1);
  const uint64_t spent = r.now() - t0;
  EXPECT_GE(spent, 1000000u); // one second of 100 us polls, in virtual time
  EXPECT_LT(spent, 1100000u);
  // The same card draining in time is waited for.
  r.setCardWord(1, Stat, 0);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -3), 0);
}

TEST(DmaCtl, StartTheCardNeverTakesFails) {
  Ready r;
  r.engine().set_stalled(true);
  qor::test::Capture out_cap;
  const uint64_t t0 = r.now();
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -2), -1);
  const std::string out = out_cap.text();
  EXPECT_NE(out.find("WARNING: DMA channel 1 was not started"), std::string::npos) << out;
  const uint64_t spent = r.now() - t0;
  EXPECT_GE(spent, 1000000u); // 100 polls of 10 ms
  EXPECT_LT(spent, 1200000u);
}

TEST(DmaCtl, SpinArmsThenStartRuns) {
  Ready r;
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -1), 0);
  EXPECT_NE(r.cardWord(1, Stat), 0);
  const int32_t h0 = r.cardWord(1, Hindex);
  r.sim.virtual_clock().sleep_us(50000);
  EXPECT_EQ(r.cardWord(1, Hindex), h0); // armed: nothing moves
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  r.sim.virtual_clock().sleep_us(20000);
  EXPECT_NE(r.cardWord(1, Hindex), h0);
  qub_dmafunc(&r.h, 1, 0);
  out_cap.text();
}

TEST(DmaCtl, StopWithSideWordZeroLeavesSideWordsAndSwitchesModuleOff) {
  Ready r(3, 1000000, "IOM1=DXSDDS0,IOM2=TEST"); // an SDDS output module on side 1
  ASSERT_EQ(r.h.mtype[0], 14);
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  r.card->set_mem(r.h.cbase | 0x7FFE, 0x55); // side 2 untouched by a side-1 stop
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, r.h.verbose | QUBV_PROGRESS);
  r.sim.clear_trace();
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
  const std::string out = out_cap.text();
  EXPECT_TRUE(r.commands(7).empty());
  EXPECT_EQ(r.card->mem(r.h.cbase | 0x7FFD), 0u);
  EXPECT_EQ(r.card->mem(r.h.cbase | 0x7FFE), 0x55u);
  EXPECT_NE(out.find("SDDS Enable port=1 enable=0\n"), std::string::npos);
  EXPECT_EQ(r.commands(11).size(), 1u);
}

TEST(DmaCtl, PortResourceContention) {
  for (bool nodma : {false, true}) {
    Ready r;
    r.h.dmac[0][Mcfg] = 0x01000000;
    r.second(3, 0x01000000);
    if (nodma) r.use_config("NODMA");
    qor::test::Capture out_cap;
    ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
    EXPECT_EQ(r.card->mem(r.h.cbase | 0x7FFD), 0x01000000u); // side 1 word
    EXPECT_EQ(r.engine().side_word(1), 0x01000000u);         // applied on the card
    const int res = qub_dmafunc(&r.h, 3, -2);
    const std::string out = out_cap.text();
    if (nodma) {
      EXPECT_EQ(res, 0);
    } else {
      EXPECT_EQ(res, -1);
      EXPECT_NE(out.find("Port resource contention - Mcfg0=01000000 Mcfg1=01000000 - Startup aborted.\n"),
                std::string::npos)
          << out;
      EXPECT_EQ(r.cardWord(3, Stat), 0);
    }
  }
}

TEST(DmaCtl, TimecodeModeBelow72kHz) {
  Ready r(3, 48000);
  ASSERT_EQ(qub_parsetc(&r.h, "SDN F0", 0), qor::datapath::tc::kSdn); // F0: no fill bit
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  const std::string out = out_cap.text();
  EXPECT_NE(out.find("SDN/DTL Timecode rate=48000 not supported below 72kHz\n"), std::string::npos);
  EXPECT_EQ(r.card->ioc(1 * 64 + 7), 0x2180u);
  EXPECT_EQ(r.card->ioc(0x4C), 0xFFu);
}

TEST(DmaCtl, BuryStopsAndResetsEveryLiveChannelOfTheSide) {
  Ready r;
  r.second(3);
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  ASSERT_EQ(qub_dmafunc(&r.h, 3, -2), 0);
  r.sim.virtual_clock().sleep_us(30000);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -12), 2);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -16), 0);
  const std::string out = out_cap.text();
  EXPECT_NE(out.find("Buried chan=1\n"), std::string::npos);
  EXPECT_NE(out.find("Buried chan=3\n"), std::string::npos);
  for (int ch : {1, 3}) {
    EXPECT_EQ(r.cardWord(ch, Stat), 0);
    EXPECT_EQ(r.cardWord(ch, Hcycle), 0);
    EXPECT_EQ(qub_dmaqueue(&r.h, ch, 0), 0);
  }
}

TEST(DmaCtl, BuryEndsOnAQueueThatDoesNotEmpty) {
  Ready r;
  // the same block twice in the card's queue: removing it once leaves it there
  const uint32_t q = r.h.cbase | 0x7F80, b1 = blockAddress(r.h, 1);
  r.card->set_mem(q, b1);
  r.card->set_mem(q + 1, b1);
  r.card->set_mem(q + 2, 0);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -16), 0);
  const std::string out = out_cap.text();
  EXPECT_EQ(std::count(out.begin(), out.end(), 'B'), 1) << out;
}

TEST(DmaCtl, ResetClearsTheRunAndTheQueue) {
  Ready r;
  r.engine().miss(1, 2);
  qor::test::Capture out_cap;
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 2), 0);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -3), -2);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -8), 0);
  out_cap.text();
  EXPECT_EQ(r.cardWord(1, Hcycle), 0);
  EXPECT_EQ(r.cardWord(1, Miss), 0);
  EXPECT_EQ(r.cardWord(1, ToDo), 0);
  EXPECT_EQ(qub_dmaqueue(&r.h, 1, 0), 0);
}

TEST(DmaCtl, MissCountsTheSlaveChain) {
  Ready r;
  r.h.dmac[0][Slave] = 5;
  r.h.dmac[4][Slave] = 7;
  r.setCardWord(1, Miss, 3);
  r.setCardWord(5, Miss, 4);
  r.setCardWord(7, Miss, 10);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -10), 17);
}

TEST(DmaCtl, LoadCopiesNoMoreThanTheHostBufferHolds) {
  Ready r;
  int32_t* b = r.h.dmac[0];
  auto* ringw = static_cast<uint32_t*>(r.map.vaddr);
  for (uint32_t k = 0; k < 0x4000; ++k) ringw[k] = 0xA0000000u + k;
  // a staging size beyond the ring: only the ring's words are read
  const uint32_t caddr = uint32_t(b[Caddr]);
  b[Csize] = 0x8000;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -7), 0);
  EXPECT_EQ(r.card->mem(caddr), 0xA0000000u);
  EXPECT_EQ(r.card->mem(caddr + 0x3FFF), 0xA0003FFFu);
  EXPECT_EQ(r.card->mem(caddr + 0x4000), 0u);
  void* keep = r.h.cbuf[0];
  r.h.cbuf[0] = nullptr;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -7), -1);
  EXPECT_EQ(out_cap.text(), "ERR: DMA LOAD Vaddr=0\n");
  r.h.cbuf[0] = keep;
}

// Series 5 stages a Load through a driver DMA buffer: one per handle, used
// again by every later Load (a larger one when a Load needs more) and given
// back by qub_close.
TEST(DmaCtl, SeriesFiveLoadKeepsOneStagingBuffer) {
  Ready r(6);
  int32_t* b = r.h.dmac[0];
  auto* ringw = static_cast<uint32_t*>(r.map.vaddr);
  for (uint32_t k = 0; k < 0x4000; ++k) ringw[k] = 0xB0000000u + k;
  const uint32_t caddr = uint32_t(b[Caddr]);
  EXPECT_EQ(r.sim.dma_buffers(), 0u);
  b[Csize] = 0x400;
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -7), 0);
    EXPECT_EQ(r.sim.dma_buffers(), 1u) << n;
  }
  EXPECT_EQ(r.card->mem(caddr + 0x3FF), 0xB00003FFu);
  EXPECT_EQ(r.card->mem(caddr + 0x400), 0u);
  b[Csize] = 0x4000; // the whole ring: more than the buffer held
  ringw[0x3FFF] = 0xC0FFEE00u;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -7), 0);
  EXPECT_EQ(r.sim.dma_buffers(), 1u);
  EXPECT_EQ(r.card->mem(caddr + 0x3FFF), 0xC0FFEE00u);
  b[Csize] = 0x100; // a smaller Load uses the same buffer
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -7), 0);
  EXPECT_EQ(r.sim.dma_buffers(), 1u);
  qor::test::captured([&] { EXPECT_EQ(qub_close(&r.h), 1); });
  EXPECT_EQ(r.sim.dma_buffers(), 0u);
}

// A Bits word outside the sample widths (bits per sample, 1 to 64, negative
// for complex) is refused by every entry that computes with it; the channel
// can still be stopped.
TEST(DmaCtl, BitsOutsideTheSampleWidthsAreRefused) {
  for (int32_t bits : {INT_MIN, -65, 65, INT_MAX}) {
    SCOPED_TRACE(bits);
    Ready r;
    r.h.dmac[0][Bits] = bits;
    struct Entry {
      const char* name;
      std::function<int()> call;
    };
    void* ptr = nullptr;
    const Entry entries[] = {
        {"set-up", [&] { return qub_dmasetup(&r.h, 1, -1, &r.map, -1, 0); }},
        {"start", [&] { return qub_dmafunc(&r.h, 1, 1); }},
        {"spin", [&] { return qub_dmafunc(&r.h, 1, -1); }},
        {"continuous", [&] { return qub_dmafunc(&r.h, 1, -2); }},
        {"wait", [&] { return qub_dmafunc(&r.h, 1, -3); }},
        {"loop", [&] { return qub_dmafunc(&r.h, 1, -14); }},
        {"pointer", [&] { return qub_dmaxptr(&r.h, 1, &ptr, 0x1000, 0); }},
    };
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      int rc = 0;
      const std::string out = qor::test::captured([&] { rc = e.call(); });
      EXPECT_EQ(rc, -1);
      EXPECT_NE(out.find("Bits=" + std::to_string(bits) + " is outside"), std::string::npos) << out;
    }
    EXPECT_EQ(r.cardWord(1, Stat), 0); // never started
    qor::test::captured([&] { EXPECT_EQ(qub_dmafunc(&r.h, 1, 0), 0); });
  }
}

TEST(DmaCtl, KillReShotActiveCancelStatus) {
  Ready r;
  qor::test::Capture out_cap;
  // one pass, then a re-shot runs another
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 1), 0);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -3), 0);
  EXPECT_EQ(r.cardWord(1, Hcycle), 1);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -11), 1);
  EXPECT_EQ(r.card->mem(r.h.cbase | 0x7FFC), 0u);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -3), 0);
  EXPECT_EQ(r.cardWord(1, Hcycle), 2);
  // Status and the driver status query of a running channel
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  r.sim.virtual_clock().sleep_us(20000);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), 1);
  int32_t index = -1, status = 0;
  EXPECT_EQ(qub_dmastat(&r.h, 1, &index, &status), 1);
  EXPECT_EQ(index, qub_dmafunc(&r.h, 1, -22));
  EXPECT_EQ(uint32_t(status) >> 16, 1u);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -12), 1);
  // Kill clears the side
  r.card->set_mem(r.h.cbase | 0x7FFD, 0x123);
  r.sim.clear_trace();
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -15), 0);
  EXPECT_EQ(r.card->mem(r.h.cbase | 0x7FFD), 0u);
  ASSERT_EQ(r.commands(7).size(), 1u);
  EXPECT_EQ(r.commands(7)[0].cmd[1], 1u);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
  // Cancel of a channel that is not running only leaves the queue
  ASSERT_EQ(qub_dmaqueue(&r.h, 1, 1), 1);
  r.sim.clear_trace();
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -9), 0);
  EXPECT_EQ(qub_dmaqueue(&r.h, 1, 0), 0);
  EXPECT_TRUE(r.commands(11).empty());
  out_cap.text();
}

TEST(DmaCtl, UnmappedRingIsNotStarted) {
  Rig r(3);
  std::vector<uint8_t> mem(0x10000);
  MAPSTRUCT map{};
  map.bytes = mem.size();
  map.vaddr = mem.data();
  map.paddr = 0x7F000000; // no buffer of the driver there
  r.rampPort();
  ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &map, -1, 0), 1);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -2), -1);
  EXPECT_NE(out_cap.text().find("dma_func start err: DMA Buffer is not mapped.\n"), std::string::npos);
  EXPECT_EQ(r.cardWord(1, ToDo), 0);
}

TEST(DmaCtl, OnDemandOnlyOnSeries5) {
  Ready r;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -17), -1);
  EXPECT_EQ(out_cap.text(), "Throttle mode=ONDEMAND not supported on this card");
}

TEST(DmaCtl, VerboseStartAndStopTraces) {
  Ready r;
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, QUBV_PROGRESS);
  qor::test::Capture out_cap;
  qor::test::Capture err_cap(qor::test::Stream::Err);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
  out_cap.text();
  const std::string err = err_cap.text();
  EXPECT_NE(err.find("DMAFUNC Start chan=1, port=1 func=-2 type=0 feed=0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("DMASS Start 1 p=1 c=0 s=1 mcfgs 00000000 00000000 00000000\n"), std::string::npos);
  EXPECT_NE(err.find("DMAFUNC Stop chan=1, port=1 func=0\n"), std::string::npos);
  EXPECT_NE(err.find("DMASS Stop 1 p=1 c=0 s=1 mcfgs 00000000 00000000 00000000\n"), std::string::npos);
}

} // namespace

// A Slave chain that comes round again is refused by every function that
// passes itself on along the chain (it recursed without end), and the
// channel is not started. The Slave words are written by hand: the handle's
// channel words are the caller's to write, and no set-up order of the
// library's is known to leave a loop.
TEST(DmaCtl, SlaveChainThatLoopsIsRefused) {
  Ready r;
  r.second(2);
  r.second(3);
  const struct Case {
    int slave1, slave2, slave3;
  } loops[] = {{2, 1, 0}, {2, 3, 1}, {2, 3, 2}};
  for (const Case& c : loops) {
    r.h.dmac[0][Slave] = c.slave1;
    r.h.dmac[1][Slave] = c.slave2;
    r.h.dmac[2][Slave] = c.slave3;
    for (int f : {1, -1, 0, -8, -9, -11}) {
      SCOPED_TRACE(std::to_string(c.slave1) + "," + std::to_string(c.slave2) + "," + std::to_string(c.slave3) +
                   " func " + std::to_string(f));
      r.sim.clear_trace();
      qor::test::Capture out_cap;
      EXPECT_EQ(qub_dmafunc(&r.h, 1, f), -1);
      EXPECT_EQ(out_cap.text(), "Err: DMA channel 1: its Slave chain loops\n");
      EXPECT_EQ(r.cardWord(1, ToDo), 0);
    }
  }
  // A chain that ends still runs: channel 1 starts with its slave 2.
  r.h.dmac[0][Slave] = 2;
  r.h.dmac[1][Slave] = 0;
  r.h.dmac[2][Slave] = 0;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, 1), 0);
  EXPECT_NE(r.cardWord(1, ToDo), 0);
}

// A stream, tuner or MCORE channel stops its master after itself: a Master
// chain that comes round again (1 and 2 each other's master, 1 its own, 1 to
// 2 to 3 to 1) recursed until the stack ran out. A start, stop or cancel of
// such a channel is refused before anything is done, as a looped Slave chain
// is. The Master and Type words are written by hand: the port set-up gives a
// tuner channel a link channel with Master -1 as master, and no set-up order
// of the library's is known to leave a loop.
TEST(DmaCtl, MasterChainThatLoopsIsRefused) {
  Ready r;
  r.second(2);
  r.second(3);
  const struct Case {
    int type, master1, master2, master3;
  } loops[] = {{PT_TUNER, 2, 1, 0}, {PT_STREAM, 2, 1, 0}, {PT_TUNER, 1, 0, 0},
               {PT_TUNER, 2, 3, 1}, {PT_MCORE, 2, 3, 1},  {PT_TUNER, 2, 3, 3}};
  for (const Case& c : loops) {
    for (int ch = 1; ch <= 3; ++ch) r.h.dmac[ch - 1][Type] = c.type;
    r.h.dmac[0][Master] = c.master1;
    r.h.dmac[1][Master] = c.master2;
    r.h.dmac[2][Master] = c.master3;
    for (int f : {0, -9, 1, -2}) {
      SCOPED_TRACE("type " + std::to_string(c.type) + " masters " + std::to_string(c.master1) + "," +
                   std::to_string(c.master2) + "," + std::to_string(c.master3) + " func " + std::to_string(f));
      r.sim.clear_trace();
      qor::test::Capture out_cap;
      EXPECT_EQ(qub_dmafunc(&r.h, 1, f), -1);
      EXPECT_EQ(out_cap.text(), "Err: DMA channel 1: its Master chain loops\n");
      EXPECT_TRUE(r.commands(-1).empty());
      EXPECT_EQ(r.cardWord(1, ToDo), 0);
    }
  }
  // A chain that ends still runs: tuner channel 1 behind master 2 (Master
  // -1) starts and stops; a test-ramp channel's Master is not followed.
  for (int ch = 1; ch <= 3; ++ch) r.h.dmac[ch - 1][Type] = PT_TUNER;
  r.h.dmac[0][Master] = 2;
  r.h.dmac[1][Master] = -1;
  r.h.dmac[2][Master] = 0;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  EXPECT_NE(r.cardWord(1, ToDo), 0);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
  EXPECT_EQ(r.cardWord(1, ToDo), 0);
  r.h.dmac[0][Type] = PT_RAMP;
  r.h.dmac[0][Master] = 1;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
  out_cap.text();
}

// A loop through both words: a stop of a tuner channel passes itself on to
// its master, and the master's stop to its Slave; channel 1 a tuner whose
// Master is 2 and 2's Slave 1 (or the mirror, 1's Slave 2 and 2 a tuner
// whose Master is 1) recursed between the two until the stack ran out, as
// longer loops of three channels do. A start, stop or cancel of any channel
// on such a loop, or whose passes reach one, is refused before anything is
// done. A reset, spin or re-shot follows the Slave chain alone and goes on
// where that chain ends. A tree in which two channels share a master (no
// loop) still starts and stops. The words are written by hand, as in the
// tests above.
TEST(DmaCtl, SlaveAndMasterLoopIsRefused) {
  Ready r;
  r.second(2);
  r.second(3);
  const std::string both = "its Slave and Master chains loop\n", master = "its Master chain loops\n";
  const std::string slave = "its Slave chain loops\n";
  const struct Case {
    const char* name;
    int type[3], master[3], slave[3];
    std::vector<int> chs; // the channels each function is asked of
    std::string startStop; // refusal of start, stop and cancel ("" none)
    std::string others;    // refusal of reset, spin and re-shot ("" none)
  } cases[] = {
      {"1 tuner behind 2, 2's Slave 1", {PT_TUNER, PT_RAMP, PT_RAMP}, {2, 0, 0}, {0, 1, 0}, {1, 2}, both, ""},
      {"mirror: 1's Slave 2, 2 tuner behind 1", {PT_RAMP, PT_TUNER, PT_RAMP}, {0, 1, 0}, {2, 0, 0}, {1, 2}, both, ""},
      {"stream: 1 behind 2, 2's Slave 1", {PT_STREAM, PT_RAMP, PT_RAMP}, {2, 0, 0}, {0, 1, 0}, {1}, both, ""},
      {"1 Slave 2, 2 tuner behind 3, 3 Slave 1",
       {PT_RAMP, PT_TUNER, PT_RAMP},
       {0, 3, 0},
       {2, 0, 1},
       {1},
       both,
       ""},
      {"1 tuner behind 2, 2 Slave 3, 3 MCORE behind 1",
       {PT_TUNER, PT_RAMP, PT_MCORE},
       {2, 0, 1},
       {0, 3, 0},
       {3},
       both,
       ""},
      {"1 Slave 2 reaching the loop of 2 and 3",
       {PT_RAMP, PT_TUNER, PT_RAMP},
       {0, 3, 0},
       {2, 0, 2},
       {1},
       both,
       ""},
      {"1 its own Master and Slave", {PT_TUNER, PT_RAMP, PT_RAMP}, {1, 0, 0}, {1, 0, 0}, {1}, master, ""},
      {"1 its own Slave, 2 tuner behind 1 is no loop of 1",
       {PT_RAMP, PT_TUNER, PT_RAMP},
       {0, 1, 0},
       {1, 0, 0},
       {1},
       "",
       ""},
      {"1 Slave 2, 2 Slave 1, both tuners behind 3",
       {PT_TUNER, PT_TUNER, PT_RAMP},
       {3, 3, -1},
       {2, 1, 0},
       {1},
       slave,
       slave},
      {"tree: 1 Slave 2, 1 and 2 tuners behind 3",
       {PT_TUNER, PT_TUNER, PT_RAMP},
       {3, 3, -1},
       {2, 0, 0},
       {1},
       "",
       ""},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) {
      r.h.dmac[k][Type] = c.type[k];
      r.h.dmac[k][Master] = c.master[k];
      r.h.dmac[k][Slave] = c.slave[k];
    }
    for (int ch : c.chs)
    for (int f : {1, -2, -19, -23, 0, -9, -8, -1, -11}) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(ch) + " func " + std::to_string(f));
      const bool passesMasters = f == 1 || f == -2 || f == -19 || f == -23 || f == 0 || f == -9;
      const std::string& refusal = passesMasters ? c.startStop : c.others;
      r.sim.clear_trace();
      qor::test::Capture out_cap;
      const int got = qub_dmafunc(&r.h, ch, f);
      const std::string out = out_cap.text();
      if (refusal.empty()) {
        EXPECT_EQ(out.find("loop"), std::string::npos) << out;
        if (f != -11) {
          EXPECT_EQ(got, 0);
        }
      } else {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(out, "Err: DMA channel " + std::to_string(ch) + ": " + refusal);
        EXPECT_TRUE(r.commands(-1).empty());
      }
    }
  }
  // The tree's channel 1 runs, with its slave, and stops.
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  EXPECT_NE(r.cardWord(1, ToDo), 0);
  EXPECT_NE(r.cardWord(2, ToDo), 0);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
  EXPECT_EQ(r.cardWord(1, ToDo), 0);
  EXPECT_EQ(r.cardWord(2, ToDo), 0);
  out_cap.text();
}

// A start whose side configuration word the card does not answer is refused
// with a message (it gave -1 without a word).
TEST(DmaCtl, StartWhoseSideWordIsNotAnsweredSaysSo) {
  Ready r;
  qor::sim::Faults f = r.card->faults();
  f.silent = true;
  r.card->set_faults(f);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -2), -1);
  const std::string out = out_cap.text();
  EXPECT_NE(out.find("Err: DMA channel 1: side 1 configuration word not read: the card does not answer\n"),
            std::string::npos)
      << out;
}

// A MODULE port on a card without tuner chips (card type 3, tuner kind 0)
// started while its side already has data (side register 0 bit 1) and no
// sync measures its offset, and is then warned about and given TCOff -999
// like any other channel so started. Port 1 has no master (Master 0); port
// 3, the interleaved pair of the sites, has none either: its first channel's
// Master is -1, and it is measured the same. The side's capture counter
// moves from the 0xFF the start wrote to 0x1000 50 ms into the start, during
// the measurement's polls: fixcount(0x1000, unsynchronised) = fixcount1(
// 0x1000) + 7 = (0x100 + 10 - 116) + 7 = 157 (0x9D), the offset the SB trace
// shows before the warning sets -999 (host and card).
TEST(DmaCtl, ModulePortStartedOnARunningSideOfATunerlessCardHasNoTimeCode) {
  for (const int port : {1, 3}) {
    SCOPED_TRACE("port " + std::to_string(port));
    Rig r(qor::test::with_ioc_sig(simtest::data_path_card(3, 66), "IINN"), "IOM1=SDDSXD0,IOM2=SDDSXD0");
    ASSERT_EQ(r.h.tkind, 0);
    r.card->set_mem(r.h.cbase | 0x7FFDu, 1); // site 1: module set up
    int ch = 0;
    {
      qor::test::Capture out_cap;
      ch = qub_ioport(&r.h, PT_MODULE, port, -1, -1, 16, 1000000, 0.0, 1, 0, 0);
      ASSERT_GT(ch, 0) << out_cap.text();
    }
    ASSERT_EQ(r.h.dmac[ch - 1][Master], port == 3 ? -1 : 0);
    MAPSTRUCT map = r.ring(0x10000);
    {
      qor::test::Capture out_cap;
      ASSERT_GE(qub_dmasetup(&r.h, ch, -1, &map, -1, 0), 1) << out_cap.text();
      ASSERT_EQ(qub_dmafunc(&r.h, ch, -8), 0);
    }
    ASSERT_EQ(qub_parsetc(&r.h, "SDN", 0), qor::datapath::tc::kSdn);
    r.card->set_ioc(64, 2);
    qub_setkeyl(&r.h, 0, KEY_VERBOSE, r.h.verbose | QUBV_DETAIL);
    qor::os::VirtualClock& clock = r.sim.virtual_clock();
    qor::os::VirtualClock::Timer counts(clock, [&](uint64_t) { r.card->set_ioc(0x4C, 0x1000); });
    counts.at(clock.now_us() + 50000);
    qor::test::Capture out_cap;
    qor::test::Capture err_cap(qor::test::Stream::Err);
    ASSERT_EQ(qub_dmafunc(&r.h, ch, -2), 0);
    const std::string out = out_cap.text(), err = err_cap.text();
    EXPECT_NE(out.find("WARN: QUB2/QUB3 Series TimeCode circuits require Module to be started before Tuners\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(r.h.dmac[ch - 1][TCOff], -999);
    EXPECT_EQ(r.cardWord(ch, TCOff), -999);
    const std::string sb = "SB dmac=" + std::to_string(ch) + " sync=0 Count=4096 last=255 tcoff=0000009d j=";
    EXPECT_NE(err.find(sb), std::string::npos) << err;
  }
}

// The first handle has stopped its run on the test-ramp channel (the stop
// takes the channel off the card's queue) and a second handle has set the
// channel up with a ring of its own and started it, as two acquisitions of
// one card's test port do when the second comes to its set-up while the
// first ends. What the first handle does next to its channel, as a program
// ending its run does, leaves the second's run as it was: the channel stays
// on the queue, its block names the second's ring and runs, and the ramp
// goes on into the second's ring. A start again is refused with the
// channel and its port named.
TEST(DmaCtl, ChannelAnotherHandleSetUpSinceIsLeftToIt) {
  struct Case {
    const char* what;
    std::function<int(QUBSTRUCT*, const MAPSTRUCT&)> step; // the first handle's step
    int result;
    const char* out;
  } cases[] = {
      {"reset", [](QUBSTRUCT* h, const MAPSTRUCT&) { return qub_dmafunc(h, 1, -8); }, 0, ""},
      {"cancel", [](QUBSTRUCT* h, const MAPSTRUCT&) { return qub_dmafunc(h, 1, -9); }, 0, ""},
      {"stop", [](QUBSTRUCT* h, const MAPSTRUCT&) { return qub_dmafunc(h, 1, 0); }, 0, ""},
      {"status", [](QUBSTRUCT* h, const MAPSTRUCT&) { return qub_dmafunc(h, 1, -13); }, 0, ""},
      {"unmap of its ring",
       [](QUBSTRUCT* h, const MAPSTRUCT& m) {
         // As a mapped file's ring is given back: the card's run state of
         // the channel taken into the handle first, then the unmap check.
         h->dmac[0][Stat] = qub_dmafunc(h, 1, -13);
         qub_unmapcheck(h, long2phys(m.paddr), long2phys(m.bytes));
         return h->dmac[0][Haddr];
       },
       0, ""},
      {"close", [](QUBSTRUCT* h, const MAPSTRUCT&) { return qub_close(h); }, 1,
       "DMA Chan #1 not closed properly before qub_close()  - cancelling\n"},
      {"start", [](QUBSTRUCT* h, const MAPSTRUCT&) { return qub_dmafunc(h, 1, -2); }, -1,
       "Err: DMA channel 1 of port 1 is already in use by another handle - not started\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Ready r; // the first handle: channel 1 set up on its ring and reset
    qor::test::captured([&] {
      ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
      r.sim.virtual_clock().sleep_us(50000);
      ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0);
    });
    ASSERT_EQ(qub_dmaqueue(&r.h, 1, 0), 0);
    qor::test::Handle second = qor::test::open_card(r.sim, {.items = "IOM=TEST,TIMEOUT=5,INP=-1"});
    ASSERT_TRUE(second);
    ASSERT_TRUE(second.set_config(""));
    MAPSTRUCT ring2 = r.ring(0x10000);
    qor::test::captured([&] {
      ASSERT_EQ(qub_ioport(second.get(), PT_RAMP, 1, -1, -1, 16, 1000000, 0.0, 1, 0, 0), 1);
      ASSERT_GE(qub_dmasetup(second.get(), 1, -1, &ring2, -1, 0), 1);
      ASSERT_EQ(qub_dmafunc(second.get(), 1, -8), 0);
      ASSERT_EQ(qub_dmafunc(second.get(), 1, -2), 0);
    });
    const int32_t haddr = r.cardWord(1, Haddr);
    ASSERT_EQ(haddr, second->dmac[0][Haddr]);
    ASSERT_NE(haddr, r.h.dmac[0][Haddr]);
    r.sim.virtual_clock().sleep_us(10000);
    int result = 0;
    std::string out;
    {
      qor::test::Capture cap;
      result = k.step(&r.h, r.map);
      out = cap.text();
    }
    EXPECT_EQ(result, k.result);
    EXPECT_EQ(out, k.out);
    EXPECT_GE(qub_dmaqueue(second.get(), 1, 0), 1);
    EXPECT_EQ(r.cardWord(1, Haddr), haddr);
    EXPECT_EQ(r.cardWord(1, ToDo), -2);
    EXPECT_NE(r.cardWord(1, Stat), 0);
    // The ring of 64 KiB at 2 MB/s: a pass each 32.768 ms.
    const int32_t cycles = r.cardWord(1, Hcycle);
    auto* words = static_cast<uint32_t*>(ring2.vaddr);
    words[0] = 0xEEEEEEEEu;
    r.sim.virtual_clock().sleep_us(100000);
    EXPECT_GE(r.cardWord(1, Hcycle), cycles + 3);
    EXPECT_NE(words[0], 0xEEEEEEEEu);
    qor::test::captured([&] { EXPECT_EQ(qub_dmafunc(second.get(), 1, -9), 0); });
  }
}

// A chained channel's block names the ring of the chain entry the card is
// on, not the one set up: the handle still stops its own run.
TEST(DmaCtl, ChainedChannelOnAnotherEntryIsStillStopped) {
  Ready r;
  MAPSTRUCT next = r.ring(0x10000);
  ASSERT_EQ(qub_dmachain(&r.h, 1, 1, &r.map, 1, 2), 1);
  ASSERT_EQ(qub_dmachain(&r.h, 1, 2, &next, 1, 0), 1);
  qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0); });
  ASSERT_EQ(qub_dmaqueue(&r.h, 1, 0), 1);
  // The card has gone on to entry 2.
  const int32_t entry2 = int32_t(uint32_t((next.paddr + next.offset) >> r.h.hshift));
  ASSERT_NE(entry2, r.h.dmac[0][Haddr]);
  r.setCardWord(1, Haddr, entry2);
  qor::test::captured([&] { EXPECT_EQ(qub_dmafunc(&r.h, 1, 0), 0); });
  EXPECT_EQ(qub_dmaqueue(&r.h, 1, 0), 0);
  EXPECT_EQ(r.cardWord(1, ToDo), 0);
}

// Card type 9 (a driver with the ring-index registers, which its engine
// reports its place in): the engine keeps three registers a channel,
// channel 1's first (register 0) its ring address. A stop or cancel of
// another channel leaves channel 1 running: its place in the ring moves on
// and its status says it runs; its own stop still stops it. (Before, every
// stop wrote register 0, so that channel 1's index stood still while its
// status said it ran.)
TEST(DmaCtl, TypeNineStopOfAnotherChannelLeavesChannelOneRunning) {
  for (const int func : {0, -9}) {
    SCOPED_TRACE(func);
    Rig r(simtest::data_path_card(9, 66), "IOM=TEST", 400);
    // The part-command window that reaches the engine's registers.
    const auto boot = qor::sim::fit_boot(*r.card);
    qor::test::captured([&] {
      for (int ch = 1; ch <= 2; ++ch) {
        r.port(ch, PT_RAMP, 1, -1);
        MAPSTRUCT m = r.ring(0x10000);
        ASSERT_GE(qub_dmasetup(&r.h, ch, -1, &m, -1, 0), 1);
      }
      ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
      ASSERT_EQ(qub_dmafunc(&r.h, 2, -2), 0);
    });
    // A 64 KiB ring at 2 MB/s: 10 ms moves the card 20,000 bytes on.
    r.sim.virtual_clock().sleep_us(10000);
    const int64_t one = qub_dmafuncx(&r.h, 1, -4);
    qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 2, func), 0); });
    EXPECT_EQ(qub_dmafunc(&r.h, 2, -13), 0);
    const int64_t two = qub_dmafuncx(&r.h, 2, -4);
    r.sim.virtual_clock().sleep_us(10000);
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), 1);
    // 20,000 bytes more, in the card's transfers of 4 KiB.
    EXPECT_GE(qub_dmafuncx(&r.h, 1, -4), one + 16384);
    EXPECT_EQ(qub_dmafuncx(&r.h, 2, -4), two);
    // Channel 1's own stop stops it.
    qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, func), 0); });
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), 0);
    const int64_t stopped = qub_dmafuncx(&r.h, 1, -4);
    r.sim.virtual_clock().sleep_us(10000);
    EXPECT_EQ(qub_dmafuncx(&r.h, 1, -4), stopped);
  }
}

// Card type 9 start (1 and -2) with the SDN time code on a module port of
// side 1 whose data are there (IOC side status bit 1): it takes the
// time-code offset as the start/stop sequencer does, from the staging
// sample counter (card word base | 0x7FFA) in samples: 8 x the packet unit
// (32 on the type-9 family) / 16 bits = 16 samples a count, on host and
// card. A second start takes the counter anew. (Before the type-9 start
// took no offset: TCOff stayed as the set-up left it.)
TEST(DmaCtl, TypeNineStartTakesTheTimeCodeOffset) {
  for (const int func : {1, -2}) {
    SCOPED_TRACE(func);
    Rig r(simtest::data_path_card(9, 66), "IOM=TEST", 400);
    const auto boot = qor::sim::fit_boot(*r.card);
    ASSERT_EQ(r.h.pktunit, 32);
    ASSERT_GT(qub_parsetc(&r.h, "SDN", 0), 0);
    qor::test::captured([&] {
      r.port(1, PT_MODULE, 1, -1);
      MAPSTRUCT m = r.ring(0x10000);
      ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &m, -1, 0), 1);
    });
    for (const uint32_t count : {1000u, 2345u}) {
      r.card->set_mem(r.h.cbase | 0x7FFA, count);
      r.card->set_ioc(64, 2); // side 1 status: data present (a stop clears it)
      qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, func), 0); });
      EXPECT_EQ(r.h.dmac[0][TCOff], int32_t(16 * count));
      EXPECT_EQ(r.cardWord(1, TCOff), int32_t(16 * count));
      qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0); });
    }
  }
}

// Card type 9: the engine shows only its place in the ring; the host counts
// the passes (function -5) from that place and the card's time since the
// start. The test ramp's 16-bit samples at 1 MHz fill the 64 KiB ring at
// 2 MB/s, a pass each 32.768 ms, in transfers of 8 KiB (the set-up's
// block). 110 ms in: 220,000 bytes, 26 transfers, 212,992 bytes: 3 passes
// and 16,384 bytes. 50 ms more: 320,000 bytes, 39 transfers, 319,488
// bytes: 4 passes and 57,344 bytes, a place above the last one, so that
// the place alone shows no pass. A one-pass channel ends (status 0) with its first pass counted,
// and a stopped channel counts no more. (Before, only a place below the
// last one counted a pass: 1 pass for the 3, still 1 for the 4.)
TEST(DmaCtl, TypeNineCountsThePassesBetweenTwoLooks) {
  Rig r(simtest::data_path_card(9, 66), "IOM=TEST", 400);
  const auto boot = qor::sim::fit_boot(*r.card);
  qor::test::captured([&] {
    r.rampPort(16, 1000000);
    MAPSTRUCT m = r.ring(0x10000);
    ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &m, -1, 0), 1);
    ASSERT_EQ(qub_dmafunc(&r.h, 1, -2), 0);
  });
  ASSERT_EQ(r.h.dmac[0][Hxfer] * 64, 8192);
  r.sim.virtual_clock().sleep_us(110000);
  EXPECT_EQ(qub_dmafuncx(&r.h, 1, -4), 16384);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -5), 3);
  r.sim.virtual_clock().sleep_us(50000);
  EXPECT_EQ(qub_dmafuncx(&r.h, 1, -4), 57344);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -5), 4);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), 1);
  qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0); });
  r.sim.virtual_clock().sleep_us(100000);
  qub_dmafuncx(&r.h, 1, -4);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -5), 4);
  // One pass: 110 ms in, the first look finds 3 passes run and ends it.
  qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, 1), 0); });
  r.sim.virtual_clock().sleep_us(110000);
  EXPECT_EQ(qub_dmafuncx(&r.h, 1, -4), 16384);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -5), 3);
  EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), 0);
  qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0); });
}

// Card type 9 with a ring its transfers do not divide: the engine moves
// whole transfers of 4,096 bytes (the set-up's block for a request of
// 4,000), the last of a pass only up to the ring's end, and paces each at
// the rate, so a pass lasts its transfers' time. An internal port's 32-bit
// samples at 1 MHz come at 4 MB/s. A ring of 8,000 bytes takes two
// transfers a pass (4,096 and 3,904 bytes), 2.048 ms: 61.94 ms in, 247,760
// bytes' time, 60 transfers, 30 passes and the ring's start; 63 ms in,
// 252,000, 61 transfers, 30 passes and 4,096 bytes. A ring of 12,032 bytes
// takes three (4,096, 4,096, 3,840), 3.072 ms: 92.5 ms in, 370,000, 90
// transfers, 30 passes and its start. (Before, a pass was taken as the
// ring's 8,000 or 12,032 bytes' time, which after 30 passes is more than
// half a pass short: 31 passes each time.)
TEST(DmaCtl, TypeNineCountsThePassesOfARingItsTransfersDoNotDivide) {
  const struct {
    size_t ring; // bytes
    struct Look {
      uint64_t at_us; // card time since the start
      int64_t index;  // byte index in the ring
      int passes;
    };
    std::vector<Look> looks;
  } cases[] = {
      {8000, {{61940, 0, 30}, {63000, 4096, 30}}},
      {12032, {{92500, 0, 30}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ring);
    Rig r(simtest::data_path_card(9, 66), "IOM=TEST", 400);
    const auto boot = qor::sim::fit_boot(*r.card);
    int ch = 0;
    qor::test::captured([&] {
      ch = qub_ioport(&r.h, PT_INTERNAL, 1, -1, -1, 32, 1000000, 0.0, 1, 0, 0);
      ASSERT_GE(ch, 1);
      MAPSTRUCT m = r.ring(k.ring);
      ASSERT_GE(qub_dmasetup(&r.h, ch, -1, &m, 4000, 0), 1);
      ASSERT_EQ(qub_dmafunc(&r.h, ch, -2), 0);
    });
    ASSERT_GE(ch, 1);
    ASSERT_EQ(r.h.dmac[ch - 1][Hxfer] * 64, 4096);
    uint64_t now = 0;
    for (const auto& look : k.looks) {
      SCOPED_TRACE(look.at_us);
      r.sim.virtual_clock().sleep_us(look.at_us - now);
      now = look.at_us;
      EXPECT_EQ(qub_dmafuncx(&r.h, ch, -4), look.index);
      EXPECT_EQ(qub_dmafunc(&r.h, ch, -5), look.passes);
    }
    qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, ch, 0), 0); });
  }
}

// Card type 9 counts laps by the card's time only while the host's status
// says the channel runs and its place moved since the last look. The test
// ramp fills the 64 KiB ring at 2 MB/s as above: 110 ms in, 3 passes and
// 16,384 bytes. A one-pass channel ends there, but its engine runs on until
// the host stops it: 50 ms later its place is 57,344, above the last, and
// its count stays 3 (by the time alone 160 ms make 320,000 bytes, 4 passes
// and 57,344). A running channel whose engine then misses its transfers
// stands still at 16,384: 50 ms later its count stays 3 and it still runs
// (by the time alone 4 passes and a half past that place: 5).
TEST(DmaCtl, TypeNineLapsNothingOnceEndedOrStalled) {
  const struct {
    const char* what;
    int start;  // qub_dmafunc start code
    int missed; // transfers the engine misses after the first look
    int64_t at; // place 50 ms after the first look
    int status; // the host's status then
  } cases[] = {
      {"one pass, ended at the first look", 1, 0, 57344, 0},
      {"continuous, the engine stalled", -2, 100, 16384, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Rig r(simtest::data_path_card(9, 66), "IOM=TEST", 400);
    const auto boot = qor::sim::fit_boot(*r.card);
    qor::test::captured([&] {
      r.rampPort(16, 1000000);
      MAPSTRUCT m = r.ring(0x10000);
      ASSERT_GE(qub_dmasetup(&r.h, 1, -1, &m, -1, 0), 1);
      ASSERT_EQ(qub_dmafunc(&r.h, 1, k.start), 0);
    });
    r.sim.virtual_clock().sleep_us(110000);
    EXPECT_EQ(qub_dmafuncx(&r.h, 1, -4), 16384);
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -5), 3);
    if (k.missed > 0) r.card->dma_engine().miss(1, k.missed);
    r.sim.virtual_clock().sleep_us(50000);
    EXPECT_EQ(qub_dmafuncx(&r.h, 1, -4), k.at);
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -5), 3);
    EXPECT_EQ(qub_dmafunc(&r.h, 1, -13), k.status);
    qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, 1, 0), 0); });
  }
}

// The same on an internal port given a decimation of 4: its set-up takes
// none, so the card moves the port's own samples at its Rate (the
// decimation is the host's) and a pass still lasts 32.768 ms: 110 ms in, 3
// passes and 16,384 bytes. (Counted at a quarter of the rate, the passes
// between two looks went uncounted again: 0 for the 3.)
TEST(DmaCtl, TypeNineCountsThePassesAtThePortsOwnRate) {
  Rig r(simtest::data_path_card(9, 66), "IOM=TEST", 400);
  const auto boot = qor::sim::fit_boot(*r.card);
  int ch = 0;
  qor::test::captured([&] {
    ch = qub_ioport(&r.h, PT_INTERNAL, 1, -1, -1, 16, 1000000, 0.0, 4, 0, 0);
    ASSERT_GE(ch, 1);
    MAPSTRUCT m = r.ring(0x10000);
    ASSERT_GE(qub_dmasetup(&r.h, ch, -1, &m, -1, 0), 1);
    ASSERT_EQ(qub_dmafunc(&r.h, ch, -2), 0);
  });
  ASSERT_GE(ch, 1);
  ASSERT_EQ(r.h.dmac[ch - 1][Type], PT_INTERNAL);
  ASSERT_EQ(r.h.dmac[ch - 1][Dec], 4);
  r.sim.virtual_clock().sleep_us(110000);
  EXPECT_EQ(qub_dmafuncx(&r.h, ch, -4), 16384);
  EXPECT_EQ(qub_dmafunc(&r.h, ch, -5), 3);
  qor::test::captured([&] { ASSERT_EQ(qub_dmafunc(&r.h, ch, 0), 0); });
}
