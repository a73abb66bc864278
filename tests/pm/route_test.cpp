// Crossbar routes: the route word a processor module gets for each feed,
// the enable word, the route-control word and the messages of activatePM on
// simulated cards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card/open/open_fixture.h"
#include "hw/drvfunc.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/routesim.h"
#include "pm/pm.h"
#include "support/capture.h"
#include "support/forwarding_backend.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using Stdout = qor::test::Capture;

namespace {

// Channel block words.
constexpr int kDir = 9, kEnb = 16, kType = 32, kPort = 33, kMaster = 40, kFeed = 42;
constexpr int kCh = 5;

int32_t feed(int pm, int code, int in, int inpm, int out, int outpm) {
  return int32_t(uint32_t(pm) | uint32_t(code) << 8 | uint32_t(in) << 16 | uint32_t(inpm) << 20 | uint32_t(out) << 24 |
                 uint32_t(outpm) << 28);
}

// Forwards to the platform and notes the card's lock count at each card
// command that reads or writes one watched card word.
class LockWatch final : public qor::test::ForwardingBackend {
public:
  explicit LockWatch(qor::Backend& inner) : ForwardingBackend(inner) {}
  int ioctl(int fd, unsigned long r, void* b) override {
    auto* blk = static_cast<qor::hw::DriverBlock*>(b);
    if (h && blk && blk->function == qor::hw::kDrvCardCommand && blk->buffaddr) {
      const auto* w = static_cast<const uint32_t*>(blk->buffaddr);
      if ((w[0] == 1 || w[0] == 2) && w[1] == word) counts.push_back(h->lcount);
    }
    return s_.ioctl(fd, r, b);
  }

  const QUBSTRUCT* h = nullptr;
  uint32_t word = 0;
  std::vector<int> counts;
};

class Route : public SimTest {
protected:
  // A type-6 card with PM 1 (a HESTRAX, which the open names; `pms` names
  // further ones) and its crossbar.
  void open_card(const char* extra = "", const char* pms = ",PM1=HESTRAX") {
    card = &sim.add_card(0, CardDesc::of_type(6, 2));
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x1292093, 2, 2});
    bus = qor::sim::fit_pms(*card, d);
    chain = qor::sim::pm_chain_code(2, 0);
    xb = qor::sim::fit_crossbar(*bus, chain);
    std::string cfg = std::string("DEVNO=0,IOM=NONE") + pms + extra;
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), 1);
    ASSERT_EQ(h->pmtype[0], 2);
  }
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  int32_t* block() { return h->dmac[kCh - 1]; }
  void channel(int32_t f, int dir, int type, int port, int32_t enb = 0, int master = 0) {
    int32_t* b = block();
    b[kFeed] = f;
    b[kDir] = dir;
    b[kType] = type;
    b[kPort] = port;
    b[kEnb] = enb;
    b[kMaster] = master;
  }
  uint32_t rcw() { return card->mem(h->cbase | 0x7FED); }
  // The words written to main-FPGA bus address a (card memory word a >> 2)
  // since the trace was cleared.
  std::vector<uint32_t> node0_writes(uint32_t a) {
    std::vector<uint32_t> out;
    for (const auto& e : commands(1))
      if (e.cmd[1] == uint32_t(int32_t(a) >> 2)) out.push_back(e.cmd[2]);
    return out;
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::Crossbar> xb;
  uint32_t chain = 0;
};

TEST_F(Route, CardCoreFromSiteToHost) {
  open_card();
  // Card-side core 1 fed from module site 1, going to the host.
  channel(feed(0, 4, 2, 0, 1, 0), 1, 7, 1, int32_t(0xFFFFFFFF));
  EXPECT_EQ(activatePM(h.get(), block(), 1), 0x100010);
  EXPECT_EQ(block()[kEnb], 0x100010); // the main FPGA's route is its enable word
  EXPECT_EQ(xb->messages, 0);
}

TEST_F(Route, DelayLineKeepsOnlyThePlainBits) {
  open_card(",DELAYLINE=1");
  channel(feed(0, 4, 2, 0, 1, 0), 1, 7, 1);
  EXPECT_EQ(activatePM(h.get(), block(), 1), 0x100000);
  // On PM 1 the payload carries the source bit 18 and the delay-line word.
  channel(feed(1, 4, 2, 1, 1, 1), -1, 7, 11);
  EXPECT_EQ(activatePM(h.get(), block(), 1), 0x100000);
  const auto* r = xb->at(7, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->active);
  EXPECT_EQ(r->words, (std::array<uint32_t, 3>{0x140000, 0x420F, 1}));
}

TEST_F(Route, PreRouteToCoresWritesTheCoreAndRewritesTheRoute) {
  open_card(",PRER2C=1");
  // Core 3 of PM 1 fed from module site 1: route bit 12.
  channel(feed(1, 6, 2, 1, 0, 1), -1, 7, 11);
  EXPECT_EQ(activatePM(h.get(), block(), 1), 0x210);
  EXPECT_EQ(bus->space(chain)[0x10000000], 1u); // CORE register 0 of port -11
  const auto* r = xb->at(7, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->words[0], 0x210u);
}

TEST_F(Route, ComputeOnlyOnAPmSendsNothing) {
  open_card();
  channel(feed(1, 4, 2, 1, 1, 1), -1, 7, 11, 0x1234);
  EXPECT_EQ(activatePM(h.get(), block(), 0), 0);
  EXPECT_EQ(xb->messages, 0);
  EXPECT_EQ(block()[kEnb], 0x1234);
}

// Every row of the route word, as PM 1 gets it: the port's own code, the
// source or destination code, the port type, and the route word by hand.
TEST_F(Route, EveryRow) {
  open_card();
  struct Row {
    int code, in, out, type;
    uint32_t route;
  } rows[] = {
      {4, 0, 2, 7, 0x1},      {5, 0, 2, 7, 0x2},      {4, 6, 0, 7, 0x2},      {6, 0, 4, 7, 0x2},
      {6, 0, 4, 9, 0xC00000}, {4, 0, 3, 7, 0x4},      {5, 7, 0, 7, 0x4},      {7, 0, 5, 7, 0x4},
      {7, 0, 5, 9, 0xC00000}, {5, 0, 3, 7, 0x8},      {7, 0, 9, 9, 0xC00008}, {6, 0, 8, 7, 0x3},
      {7, 0, 9, 7, 0xC},      {6, 0, 8, 9, 0xC00001}, {4, 2, 0, 7, 0x10},     {4, 3, 0, 7, 0x20},
      {5, 2, 0, 7, 0x40},     {5, 3, 0, 7, 0x80},     {6, 0, 2, 7, 0x100},    {6, 0, 2, 9, 0xC00000},
      {6, 4, 0, 7, 0x200},    {6, 4, 0, 9, 0xC00200}, {7, 5, 0, 7, 0x400},    {7, 0, 3, 7, 0x800},
      {7, 0, 3, 9, 0xC00000}, {6, 2, 0, 7, 0x1000},   {6, 3, 0, 7, 0x2000},   {7, 2, 0, 7, 0x4000},
      {7, 3, 0, 7, 0x8000},   {4, 0, 1, 7, 0x100000}, {5, 0, 1, 7, 0x200000}, {6, 0, 1, 7, 0x400000},
      {6, 0, 1, 9, 0xC00000}, {7, 0, 1, 7, 0x800000}, {7, 0, 1, 9, 0xC00000}, {4, 0, 0, 9, 0xC00000},
      {4, 0, 0, 7, 0},        {5, 2, 1, 8, 0x200040}, {4, 6, 2, 4, 0x3},
  };
  for (const Row& r : rows) {
    const int port = r.type == 4 ? 1 : 11;
    channel(feed(1, r.code, r.in, 1, r.out, 1), -1, r.type, port);
    int32_t got;
    {
      Stdout quiet;
      got = activatePM(h.get(), block(), 1);
    }
    const std::string what = std::to_string(r.code) + " in " + std::to_string(r.in) + " out " + std::to_string(r.out) +
                             " type " + std::to_string(r.type);
    EXPECT_EQ(uint32_t(got), r.route) << what;
    // A tuner port goes to the PM as 2 - (port & 1), the others as port - 10.
    const auto* pm = xb->at(uint32_t(r.type), 1);
    ASSERT_NE(pm, nullptr) << what;
    EXPECT_EQ(pm->words, (std::array<uint32_t, 3>{r.route, 0, 0})) << what;
  }
}

TEST_F(Route, DelayLineRowsWithDelayLines) {
  open_card(",DELAYLINE=2");
  struct Row {
    int code, in;
    uint32_t word0, word1;
  } rows[] = {
      {4, 2, 0x40000, 0x420F}, {4, 3, 0x80000, 0x430F}, {5, 2, 0x40000, 0x520F}, {5, 3, 0x80000, 0x530F},
      {6, 2, 0x40000, 0x620F}, {6, 3, 0x80000, 0x630F}, {7, 2, 0x40000, 0x720F}, {7, 3, 0x80000, 0x730F},
  };
  for (const Row& r : rows) {
    channel(feed(1, r.code, r.in, 1, 0, 1), -1, 7, 12);
    EXPECT_EQ(activatePM(h.get(), block(), -1), 0) << r.code << " " << r.in;
    const auto* pm = xb->at(7, 2);
    ASSERT_NE(pm, nullptr);
    EXPECT_FALSE(pm->active);
    EXPECT_EQ(pm->words, (std::array<uint32_t, 3>{r.word0, r.word1, 2})) << r.code << " " << r.in;
  }
}

TEST_F(Route, UnsupportedRoutesAreReportedAndStillBuilt) {
  open_card();
  struct {
    int code, out;
    uint32_t route;
    const char* text;
  } cases[] = {
      {7, 2, 0, "Route TB2HA not supported\n"},
      {6, 3, 0, "Route TA2HB not supported\n"},
  };
  for (const auto& c : cases) {
    channel(feed(1, c.code, 0, 1, c.out, 1), -1, 7, 11);
    std::string out;
    int32_t got;
    {
      Stdout cap;
      got = activatePM(h.get(), block(), 1);
      out = cap.text();
    }
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(uint32_t(got), c.route);
  }
  // A tuner bank takes neither line.
  channel(feed(1, 7, 0, 1, 2, 1), -1, 9, 11);
  std::string out;
  {
    Stdout cap;
    activatePM(h.get(), block(), 1);
    out = cap.text();
  }
  EXPECT_EQ(out, "");
}

TEST_F(Route, TunerBankPorts) {
  open_card();
  struct {
    int tkind, fttm, port, in;
    uint32_t route;
  } cases[] = {
      {4, 1, 13, 2, 0xC04000}, {4, 1, 11, 2, 0xC00000}, {4, 1, 13, 3, 0xC08000}, {4, 1, 11, 3, 0xC00000},
      {4, 2, 13, 3, 0xC02000}, {4, 2, 11, 3, 0xC02000}, {4, 2, 13, 2, 0xC00000}, {2, 2, 13, 2, 0xC04000},
      {2, 2, 13, 3, 0xC08000}, {2, 1, 12, 3, 0xC00000},
  };
  for (const auto& c : cases) {
    h->tkind = c.tkind;
    h->fttm = c.fttm;
    channel(feed(1, 0, c.in, 1, 0, 1), -1, 9, c.port);
    EXPECT_EQ(uint32_t(activatePM(h.get(), block(), 1)), c.route)
        << c.tkind << " " << c.fttm << " " << c.port << " " << c.in;
    const auto* pm = xb->at(9, uint32_t(c.port - 10));
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->words[0], c.route);
  }
}

TEST_F(Route, DelayPortAndSlaves) {
  open_card(",DELAYPORT=14");
  channel(feed(1, 4, 0, 1, 1, 1), -1, 7, 11);
  EXPECT_EQ(activatePM(h.get(), block(), 1), 0x100000);
  EXPECT_NE(xb->at(7, 4), nullptr);
  EXPECT_EQ(xb->at(7, 1), nullptr);
  // A slave channel sends nothing.
  const int before = xb->messages;
  channel(feed(1, 4, 0, 1, 1, 1), -1, 7, 11, 0, 3);
  EXPECT_EQ(activatePM(h.get(), block(), 1), 0x100000);
  EXPECT_EQ(xb->messages, before);
}

TEST_F(Route, EnableMasks) {
  open_card();
  struct {
    int dir, in, out;
    uint32_t enb;
  } cases[] = {
      {-1, 1, 0, 0xFFF30F0F}, {-1, 2, 0, 0xFFFFFFFF}, {-1, 3, 0, 0xFFFFFFFF},
      {1, 0, 1, 0xF3FFF6F0},  {1, 0, 2, 0xFFFFFFFF},  {1, 0, 3, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    channel(feed(1, 4, c.in, 1, c.out, 1), c.dir, 7, 11, int32_t(0xFFFFFFFF));
    {
      Stdout quiet;
      activatePM(h.get(), block(), 0);
    }
    EXPECT_EQ(uint32_t(block()[kEnb]), c.enb) << c.dir << " " << c.in << " " << c.out;
  }
}

TEST_F(Route, CardSideCoreSourceOfAPm) {
  open_card();
  struct {
    int in;
    uint32_t enb, route;
  } cases[] = {
      {5, 0x800, 0x20}, // core 2 of the card: bit 0x800, then routed as from site 2
      {4, 0x200, 0x10}, // core 1: bit 0x200, as from site 1
      {6, 0, 0x10},     // core 3: no bit, as from site 1
      {7, 0, 0x20},
  };
  for (const auto& c : cases) {
    channel(feed(1, 4, c.in, 0, 0, 1), -1, 7, 11, 0);
    EXPECT_EQ(uint32_t(activatePM(h.get(), block(), 1)), c.route) << c.in;
    EXPECT_EQ(uint32_t(block()[kEnb]), c.enb) << c.in;
  }
}

TEST_F(Route, RouteControlWord) {
  open_card(",CTAG=1");
  card->set_mem(h->cbase | 0x7FED, 0x1);
  // Main FPGA: core 1 fed from core 2.
  channel(feed(0, 4, 5, 0, 1, 0), 1, 7, 1);
  activatePM(h.get(), block(), 1);
  EXPECT_EQ(rcw(), 0x201u);
  // PM 1: output to module site 1 on a single-core card side, and channel tags.
  channel(feed(1, 4, 0, 1, 2, 1), 1, 7, 11);
  sim.clear_trace();
  activatePM(h.get(), block(), 1);
  EXPECT_EQ(rcw(), 0x840201u);
  EXPECT_EQ(node0_writes(0x1000001C), std::vector<uint32_t>{0});
  EXPECT_EQ(node0_writes(0x10000000), std::vector<uint32_t>{0x8803});
  // Deactivating leaves the site bit alone but turns the core's word off.
  card->set_mem(h->cbase | 0x7FED, 0);
  sim.clear_trace();
  activatePM(h.get(), block(), -1);
  EXPECT_EQ(rcw(), 0x800000u);
  EXPECT_EQ(node0_writes(0x10000000), std::vector<uint32_t>{0x8800});
  // A multi-core card side takes 0x40 instead.
  card->set_mem((0x20000000u | 0x8007E0) >> 2, 0x434D0000);
  channel(feed(1, 4, 0, 1, 3, 1), 1, 7, 11);
  sim.clear_trace();
  activatePM(h.get(), block(), 1);
  EXPECT_EQ(node0_writes(0x20800000), std::vector<uint32_t>{0x40});
  EXPECT_TRUE(node0_writes(0x20000000).empty());
}

TEST_F(Route, NamedSourceLeavesTheCardSideAlone) {
  open_card(",IPORT=IOM1");
  channel(feed(1, 4, 0, 1, 2, 1), 1, 7, 11);
  sim.clear_trace();
  EXPECT_EQ(activatePM(h.get(), block(), 1), 0x1);
  EXPECT_TRUE(node0_writes(0x10000000).empty());
  EXPECT_TRUE(node0_writes(0x1000001C).empty());
  EXPECT_EQ(rcw(), 0x40000u);
}

TEST_F(Route, SourceOnTheOtherPm) {
  open_card("", ",PM1=HESTRAX,PM2=HESTRAX");
  ASSERT_EQ(h->npm, 2);
  ASSERT_EQ(h->pmtype[1], 2);
  // PM 2 fed from core 3 of PM 1.
  channel(feed(2, 4, 6, 1, 1, 2), -1, 7, 21, int32_t(0xFFFFFFFF));
  card->set_mem(h->cbase | 0x7FED, 0);
  {
    Stdout quiet;
    activatePM(h.get(), block(), 1);
  }
  EXPECT_EQ(rcw(), 0x400u);
  EXPECT_EQ(bus->space(chain)[0x1008008], 0x100u);
  // The enable word went to the card's copy of the block.
  const int32_t at = dmastkloc(h.get(), kCh);
  EXPECT_EQ(card->mem(uint32_t(at) + 16), 0x7FF30A0Fu); // the input mask, then PM 2's
  // Deactivating clears through the other register; a PM 1 channel fed from
  // PM 2 sets the other bit. PM 2 is taken out of the handle by hand: no
  // call of the library forgets a module of an open handle.
  h->pmtype[1] = 0;
  channel(feed(1, 4, 4, 2, 1, 1), -1, 7, 11, int32_t(0xFFFFFFFF));
  {
    Stdout quiet;
    activatePM(h.get(), block(), -1);
  }
  EXPECT_EQ(rcw(), 0xC00u);
  EXPECT_EQ(uint32_t(block()[kEnb]), 0xBFF3050Fu);
}

TEST_F(Route, RouteControlChangesHoldTheCardLock) {
  LockWatch watch(seam);
  qor::set_backend(&watch);
  open_card();
  watch.h = h.get();
  watch.word = h->cbase | 0x7FED;
  ASSERT_EQ(h->lcount, 0);
  channel(feed(0, 4, 5, 0, 1, 0), 1, 7, 1);
  activatePM(h.get(), block(), 1);
  // The read and the write each run inside the command's own lock and the
  // lock held across both (a count of 1 would be the command's alone).
  ASSERT_EQ(watch.counts.size(), 2u);
  for (int n : watch.counts) EXPECT_EQ(n, 2);
  EXPECT_EQ(h->lcount, 0);
  // The handle keeps the backend it was opened through: closed while it lives.
  {
    Stdout quiet;
    qub_close(h.get());
  }
  qor::set_backend(&seam);
}

// Starting and stopping a channel routes it on and off through the data
// path's hook.
TEST_F(Route, ChannelStartAndStopReachTheCrossbar) {
  open_card();
  channel(feed(1, 4, 2, 1, 1, 1), -1, 4, 2);
  {
    Stdout quiet;
    qub_dmafunc(h.get(), kCh, 1);
  }
  const auto* r = xb->at(4, 2); // tuner port 2 goes to the PM as port 2
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->active);
  EXPECT_EQ(r->words[0], 0x100010u);
  {
    Stdout quiet;
    qub_dmafunc(h.get(), kCh, 0);
  }
  EXPECT_FALSE(r->active);
  EXPECT_EQ(r->activations, 1);
  EXPECT_EQ(r->deactivations, 1);
}

TEST_F(Route, AbsentFlagsAndVerboseTrace) {
  open_card();
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 1);
  channel(feed(1, 4, 2, 1, 1, 1), -1, 7, 11, 0x10);
  std::string err;
  {
    qor::test::Capture cap(qor::test::Stream::Err);
    activatePM(h.get(), block(), 0);
    activatePM(h.get(), block(), 1);
    err = cap.text();
  }
  EXPECT_EQ(err,
            "Activate=0 dir=-1 iport=1:2 cport=1:4 oport=1:1 enb=00000010\n"
            "Activate=1 Port=1 Type=7 Enb=00000010 Route=00100010 on Processor=1\n");
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 0);
}

} // namespace
