// Memory reset, clock-phase window search, memory and link calibration and
// the memory test modes, on simulated cards with processor modules whose
// memories and links have known clean windows.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus/iomblock.h"
#include "iom/iom.h"
#include "platform/sim/pm/memsim.h"
#include "platform/sim/pm/rio3sim.h"
#include "pm/memlink.h"
#include "pm/pm.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::sim::MemNodeDesc;
using qor::test::Capture;

namespace {

// Words repeated n times.
std::vector<uint32_t> times(uint32_t v, int n) { return std::vector<uint32_t>(size_t(n), v); }
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 9-word initialisation table of PM types 3, 5 and 6.
const std::vector<uint32_t> kTable9 = {0x82002000, 0x80000080, 0x800000C0, 0x82050040, 0x83990000,
                                       0x82002000, 0x83C50040, 0x83C40040, 0x82003000};

TEST(Calibrate, WindowSearch) {
  struct {
    std::vector<int32_t> e;
    int tap, width;
  } cases[] = {
      // Opens at 1; taps 5 and 6 (3 after a 3) end it: last 5.
      {{1, 0, 0, 0, 0, 3, 3, 0}, 2, 32},
      // An error right after the window opens discards it; the walk runs out at 5.
      {{0, 1, 0, 0, 0, 0}, 3, 24},
      // Entries of -1 are skipped and are no previous tap: the window ends at 8, last 7.
      {{-1, 0, -1, 0, 0, 0, -1, 2, 2, 0}, 3, 48},
      // No window: tap (3 - 2) / 2, width -1 scaled by 32.
      {{2, 2, 2, 2}, 0, -8},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> e = c.e;
    QUBSTRUCT h{};
    EXPECT_EQ(calibrate(&h, "MEM", 1, e.data(), int(e.size()), 0), c.tap) << c.e.size();
    EXPECT_EQ(e[0], c.tap);
    EXPECT_EQ(e[1], c.width) << c.e.size();
  }
  QUBSTRUCT h{};
  // An empty sweep has no entries: nothing is written.
  int32_t e[2] = {7, 7};
  EXPECT_EQ(calibrate(&h, "MEM", 1, e, 0, 0), -1);
  EXPECT_EQ(e[0], 7);
  EXPECT_EQ(e[1], 7);
}

// A sweep is walked over all its taps, however many: 300 taps, errors
// (2) up to tap 259 and clean from 260 to the end. The window opens at 260
// and the walk runs out at 299: tap (260 + 299 - 1) / 2 = 279, width 39,
// scaled by 256 (more than 128 taps) 39.
TEST(Calibrate, LongSweepIsWalkedWhole) {
  std::vector<int32_t> e(300, 2);
  for (size_t i = 260; i < e.size(); ++i) e[i] = 0;
  QUBSTRUCT h{};
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(calibrate(&h, "MEM", 1, e.data(), int(e.size()), QUBV_PROGRESS), 279);
    out = cap.text();
  }
  EXPECT_EQ(out, "Set MEM port=1 DDR clock taps=279 width=39\n");
  EXPECT_EQ(e[0], 279);
  EXPECT_EQ(e[1], 39);
}

TEST(Calibrate, MapAndSummary) {
  QUBSTRUCT h{};
  std::vector<int32_t> e = {1, 0, 0, 0, 0, 3, 3, 0};
  std::string out;
  {
    Capture cap;
    calibrate(&h, "PMI", 11, e.data(), 8, QUBV_PROGRESS | QUBV_DETAIL);
    out = cap.text();
  }
  EXPECT_EQ(out, "Set PMI port=11 DDR clock tap window:\n   10#00330\nSet PMI port=11 DDR clock taps=2 width=32\n");
  // Beyond 128 taps the first four are marked '^' and -1 shows as '.'.
  std::vector<int32_t> big(130, 20);
  big[5] = -1;
  big[6] = 3;
  {
    Capture cap;
    calibrate(&h, "MEM", 0, big.data(), 130, QUBV_DETAIL);
    out = cap.text();
  }
  EXPECT_EQ(out.substr(0, 50), "Set MEM port=0 DDR clock tap window:\n   ^^^^+.3+++");
}

class MemCal : public ::testing::Test {
protected:
  void TearDown() override { qor::pm::reset_patterns(); }
  // A card of a type with one PM of type pm in site 1, which the open names
  // (a card of type 4, which has no PM sites of its own, is given one with
  // MPM=1); the node descriptions by chain code.
  void open(int type, int pm, const std::map<uint32_t, MemNodeDesc>& nodes = {}, const std::string& items = "",
            const std::string& modules = "IOM=NONE") {
    static constexpr const char* kNames[] = {"NONE",   "HESTRA", "HESTRAX", "ILVAN",  "JADRIK", "KOLVAR",
                                             "LENVIK", "",       "MORVAN",  "NALVIK", "ORVEK"};
    ASSERT_TRUE(pm > 0 && pm <= 10 && *kNames[pm]) << pm;
    const std::string pms = std::string(type == 4 ? ",MPM=1" : "") + ",PM1=" + kNames[pm];
    c = std::make_unique<qor::test::OpenedCard>(CardDesc::of_type(type),
                                                qor::test::Opening{.items = modules + pms + items});
    ASSERT_TRUE(c->handle);
    ASSERT_EQ(c->h.npm, 1);
    ASSERT_EQ(c->h.pmtype[0], pm);
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x0FFFFFFF, 1, pm});
    bus = qor::sim::fit_pms(*c->card, d);
    mem = qor::sim::fit_memory(*bus, nodes);
  }
  QUBSTRUCT* h() { return &c->h; }
  qor::sim::MemSim::Node& node(uint32_t chain) { return mem->nodes.at(chain); }
  uint64_t now() { return c->sim.virtual_clock().time_us(); }

  std::unique_ptr<qor::test::OpenedCard> c;
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::MemSim> mem;
};

constexpr uint32_t kPm6 = 0x03, kPm1 = 0x23, kPm2 = 0x13, kMain = 0x1010, kPm8 = 0x13;

TEST_F(MemCal, HostDrivenSweepOfALenvik) {
  MemNodeDesc d;
  d.lo = 40;
  d.hi = 90;
  open(6, 6, {{kPm6, d}});
  EXPECT_EQ(test_memory(h(), 11, 5, 0), 204);
  const auto& n = node(kPm6);
  // Reset the tap, 50 steps, the sweep over 100 taps; then tap 65.
  const auto sweep = std::vector<uint32_t>{4} + times(8, 50) + times(0x108, 100);
  const auto set = std::vector<uint32_t>{4} + times(8, 50) + times(0x108, 65);
  EXPECT_EQ(n.clkadj, sweep + set);
  EXPECT_EQ(n.tap, 65);
  // Short pulses of both resets around the clock-adjust word of card type 6.
  EXPECT_EQ(n.adj_writes, (std::vector<uint32_t>{0x10, 0, 0x960040, 0x10, 0}));
  EXPECT_EQ(n.tables, (std::vector<std::vector<uint32_t>>{kTable9, kTable9}));
}

TEST_F(MemCal, ModeZeroIsTheCalibration) {
  MemNodeDesc d;
  d.lo = 40;
  d.hi = 90;
  open(6, 6, {{kPm6, d}}, ",TRSM=0");
  EXPECT_EQ(test_memory(h(), -1, 0, 0), 204);
  EXPECT_EQ(node(kPm6).adj_writes, (std::vector<uint32_t>{0x10, 0, 0x10, 0}));
}

TEST_F(MemCal, NodeOwnSweepOfAHestra) {
  MemNodeDesc d;
  d.lo = 40;
  d.hi = 120;
  open(6, 1, {{kPm1, d}});
  // 160 taps: window 40-121 (121 next to it), width 81 at scale 256.
  EXPECT_EQ(test_memory(h(), 11, 5, 0), 81);
  const std::vector<uint32_t> t3 = {0x80000014, 0x80000010, 0x80000408};
  EXPECT_EQ(node(kPm1).tables, (std::vector<std::vector<uint32_t>>{t3, t3}));
  EXPECT_EQ(node(kPm1).adj_writes, (std::vector<uint32_t>{0x10, 0, 0x10, 0})); // no TRSM word
  EXPECT_TRUE(node(kPm1).clkadj.empty());
}

TEST_F(MemCal, RetriedMemoryCalibration) {
  MemNodeDesc d;
  d.lo = 40;
  d.hi = 45; // scaled width 6 * 256 / 64 = 24, below 40
  open(6, 6, {{kPm6, d}}, ",MEMRETRY=3");
  qub_setkeyl(h(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  std::vector<int32_t> e(256, 7);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(calibMem(h(), 11, e.data(), 50, 100), 0);
    out = cap.text();
  }
  EXPECT_EQ(e[1], 24);
  EXPECT_EQ(e[100], -1);
  EXPECT_EQ(e[255], -1);
  EXPECT_NE(out.find("Retry memory calibration 3 times\n"), std::string::npos) << out;
  // Three sweeps, then the final setting at tap (40 + 46 - 1) / 2.
  EXPECT_EQ(node(kPm6).tap, 42);
}

TEST_F(MemCal, QuickTestThroughTheMemoryTestMessage) {
  MemNodeDesc d;
  d.lo = 0;
  d.hi = 10;
  open(6, 3, {{kPm6, d}});
  EXPECT_EQ(test_memory(h(), 11, 6, 0), 0);
  node(kPm6).tap = 30; // outside the window: all 16 words differ
  EXPECT_EQ(test_memory(h(), 11, 6, 0), 16);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 11, 7, 1), 16);
    out = cap.text();
  }
  EXPECT_EQ(out.substr(0, 46), "PM1 MemTest pass=1 bytes=64 msec=0 errs=16\nPM1");
}

TEST_F(MemCal, NodeMemoryTest) {
  MemNodeDesc d;
  d.memtest = {3, 4096, 0x100, 0x55, 0xAA};
  open(6, 2, {{kPm2, d}});
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 11, 7, 2), 3);
    out = cap.text();
  }
  EXPECT_EQ(out, "PM1 MemTest pass=2 bytes=4096 msec=20 errs=3\nPM1 MemTest i=00000100 k1=00000055 k2=000000aa\n");
}

TEST_F(MemCal, LongMemoryTestShowsTheFailingBlock) {
  MemNodeDesc d;
  d.memtest = {1, 1024, 0x2014, 0xBAD, 0};
  open(6, 2, {{kPm2, d}});
  (*bus).space(kPm2)[0x2010] = 0x2010;
  (*bus).space(kPm2)[0x2014] = 0x0BAD; // expected ~0x2010
  qub_setkeyl(h(), 0, KEY_VERBOSE, 2);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 11, 9, 0), 1);
    out = cap.text();
  }
  EXPECT_NE(out.find("PM1 MemTest last err data bad at 2014\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PM1 Mem 2010 s=00002010 r=00002010 x=00000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PM1 Mem 2010 s=ffffdfef r=00000bad x=ffffd442\n"), std::string::npos) << out;
}

TEST_F(MemCal, PatternsWrittenAndCompared) {
  MemNodeDesc d;
  d.hi = 10; // the test window reads clean at tap 0
  open(6, 3, {{kPm6, d}});
  EXPECT_EQ(test_memory(h(), 11, 3, 0), 0);
  auto& s = bus->space(kPm6);
  EXPECT_EQ(s[0x100040], 0x01234567u);
  EXPECT_EQ(s[0x10005C], 0x09876543u); // pattern 1 word 7
  EXPECT_EQ(s[0x1000DC], 0x87878787u); // pattern 2 word 7
  EXPECT_EQ(s[0x10801C], 0x88888888u); // pattern 3 word 7
  EXPECT_EQ(s.count(0x100060), 0u);    // 32 bytes on a card without a family code
  s[0x1000C4] = 0x2D2D2D2C;
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 11, 2, 0), 1);
    out = cap.text();
  }
  EXPECT_NE(out.find("PM1 Mem 1000c4 2d2d2d2d 2d2d2d2c 00000001\n"), std::string::npos) << out;
  // The alternative set replaces the first 8 words of each pattern.
  EXPECT_EQ(test_memory(h(), 11, 15, 0), 0);
  EXPECT_EQ(test_memory(h(), 11, 1, 0), 0);
  EXPECT_EQ(s[0x100040], 0x6B34359Au);
  EXPECT_EQ(s[0x1000C0], 0xB8D2DC69u);
  EXPECT_EQ(s[0x10801C], 0x409B204Du);
}

TEST_F(MemCal, SkippedModules) {
  open(6, 4, {{0x23, {}}});
  // The PM site by its port (11) or by its site number (1).
  for (int port : {11, 1})
    for (int mode : {1, 2, 3, 5, 6, 7, 9}) {
      c->sim.clear_trace();
      EXPECT_EQ(test_memory(h(), port, mode, 0), 0) << mode;
      EXPECT_TRUE(c->sim.commands().empty()) << port << " " << mode;
    }
}

TEST_F(MemCal, NothingOnFamilyEightRevisionFiveBelowModeTen) {
  c = std::make_unique<qor::test::OpenedCard>(CardDesc::of_type(8, 5), qor::test::Opening{.items = "IOM=NONE"});
  ASSERT_TRUE(c->handle);
  for (int mode : {0, 1, 3, 5, 6, 9}) {
    c->sim.clear_trace();
    EXPECT_EQ(test_memory(&c->h, 0, mode, 0), 0) << mode;
    EXPECT_TRUE(c->sim.commands().empty()) << mode;
  }
}

TEST_F(MemCal, CalibrationThatNeverFinishes) {
  MemNodeDesc d;
  d.never_done = true;
  open(8, 8, {{kPm8, d}});
  const uint64_t t0 = now();
  std::string out;
  {
    Capture cap;
    resetMem(h(), 11, 0);
    out = cap.text();
  }
  EXPECT_EQ(out, "Problem with memory calibration on port=11 srcfg=00000000\n");
  EXPECT_EQ(node(kPm8).status_reads, 160);
  EXPECT_GE(now() - t0, 160u * 10000u);
  // Full reset pulses, then the short one; the configuration word went first.
  EXPECT_EQ(node(kPm8).adj_writes, (std::vector<uint32_t>{0x1000000, 0, 0x2000000, 0, 0x10, 0}));
  EXPECT_EQ(bus->space(kPm8)[0x1002000], 0x8F64u);
}

TEST_F(MemCal, CalibrationDoneAtTheFirstPoll) {
  open(8, 8, {{kPm8, {}}}, ",PMEMTST=0x1200,MEMCFG=0x1234");
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(uint32_t(resetMem(h(), 11, 1)), 0x1000001u);
    out = cap.text();
  }
  EXPECT_EQ(out, "");
  EXPECT_EQ(node(kPm8).status_reads, 1);
  EXPECT_EQ(node(kPm8).adj_writes, (std::vector<uint32_t>{0x10, 0}));
  EXPECT_EQ(bus->space(kPm8)[0x1002000], 0x121234u);
}

// The PM links step with 0x102 (the module links with 6 or 12).
qor::sim::MemLinkDesc pmi_link(int lo, int hi) { return {0x4000000, 0x1004000, 1, 2, 0x102, lo, hi}; }

TEST_F(MemCal, PmInputLinkOfASeriesFiveCard) {
  MemNodeDesc d;
  d.links.push_back(pmi_link(30, 100));
  open(6, 6, {{kPm6, d}});
  EXPECT_EQ(test_memory(h(), 11, 11, 0), 0);
  const auto& l = node(kPm6).links[0];
  // 127 taps: window 30-101, tap 65; pre, sweep, pre and 65 steps.
  EXPECT_EQ(l.commands, std::vector<uint32_t>{1} + times(0x102, 127) + std::vector<uint32_t>{1} + times(0x102, 65));
  EXPECT_EQ(l.tap, 65);
  EXPECT_EQ(node(kPm6).restarts, 1);
  EXPECT_TRUE(node(kPm6).clkadj.empty()); // no TRSV word below 240 taps
}

TEST_F(MemCal, PmInputLinkWithOffsetAndTrsv) {
  MemNodeDesc d;
  d.links.push_back(pmi_link(-5, 200));
  open(6, 5, {{kPm6, d}}, ",TOFF=-3");
  EXPECT_EQ(test_memory(h(), 11, 11, 0), 0);
  const auto& l = node(kPm6).links[0];
  // Back 3, then 240 taps from -3: clean from the first, ending at 201 (index 204).
  EXPECT_EQ(std::vector<uint32_t>(l.commands.begin(), l.commands.begin() + 5),
            (std::vector<uint32_t>{1, 2, 2, 2, 0x102}));
  EXPECT_EQ(l.tap, -3 + (0 + 204 - 1) / 2);
  EXPECT_EQ(node(kPm6).clkadj, std::vector<uint32_t>{0x20});
}

TEST_F(MemCal, NarrowEyeFailsAfterEightTries) {
  MemNodeDesc d;
  d.links.push_back(pmi_link(30, 35));
  open(6, 6, {{kPm6, d}});
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 11, 11, 0), -1);
    out = cap.text();
  }
  // Window 30-36: width 6 at scale 64 is 24.
  EXPECT_EQ(out, "Retry PMI link calib on port=11 n=8 times. Final width=24\n");
  EXPECT_EQ(node(kPm6).restarts, 8);
}

TEST_F(MemCal, PmOutputLinkOfASeriesFiveCard) {
  MemNodeDesc d;
  // Site 1: link index 6, x = 1 << 30.
  d.links.push_back({0x1002000, 0x40000006, 1, 2, 0x102, 20, 50});
  open(6, 6, {{kMain, d}, {kPm6, {}}});
  EXPECT_EQ(test_memory(h(), 11, 12, 0), 0);
  const auto& l = node(kMain).links[0];
  // 52 taps from offset 12: window at sweep index 8-39, tap 23, set at 12 + 23.
  EXPECT_EQ(l.commands,
            std::vector<uint32_t>{1} + times(0x102, 12 + 52) + std::vector<uint32_t>{1} + times(0x102, 12 + 23));
  EXPECT_EQ(l.tap, 35);
  EXPECT_EQ(node(kPm6).restarts, 2);
  EXPECT_EQ(c->card->mem(h()->cbase | 0x7FED), 0x80u);
  EXPECT_EQ(bus->space(kPm6)[0x1008010], 0u); // enabled, then cleared
}

TEST_F(MemCal, SilentTapsCountAsUnmeasured) {
  MemNodeDesc d;
  d.links.push_back(pmi_link(0, 200));
  open(6, 6, {{kPm6, d}});
  bus->jtag->nodes.at(kPm6).mode = qor::sim::NodeMode::Silent;
  std::vector<int32_t> e(256, 0);
  {
    Capture quiet;
    EXPECT_EQ(linkcal(h(), 11, "PMI", 0x1004000, 0x4000000, 1, 0, e.data(), 20), -1);
  }
  EXPECT_EQ(e[1], -1 * 256 / 32);
  for (int i = 2; i < 20; ++i) EXPECT_EQ(e[size_t(i)], -1) << i;
  EXPECT_EQ(e[20], 0); // nothing past the sweep
}

TEST_F(MemCal, AutoLinkSendsNothing) {
  open(6, 6, {{kPm6, {}}});
  qub_setkeyl(h(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  int32_t e[2] = {5, 5};
  c->sim.clear_trace();
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(linkcal(h(), 11, "PMI", 0x1004000, 0x4000000, 1, 0, e, 0), 0);
    out = cap.text();
  }
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(out, "Set PMI port=11 clock AUTO\n");
  EXPECT_TRUE(c->sim.commands().empty());
}

TEST_F(MemCal, ClockAdjustAppliesAPairNTimes) {
  open(6, 6, {{kPm6, {}}});
  EXPECT_EQ(clkadj(h(), 11, 0x1004000, 0x108, 7), 7);
  EXPECT_EQ(clkadj(h(), 11, 0x1004000, 0x108, 0), 0);
  EXPECT_EQ(node(kPm6).clkadj, times(0x108, 7));
  EXPECT_EQ(node(kPm6).tap, 7);
}

TEST_F(MemCal, ModuleLinkFailsWithoutAnAnsweringModule) {
  open(6, 6, {{kPm6, {}}}, "", "IOM1=GPS,IOM2=NONE"); // GPS: nothing to calibrate
  ASSERT_EQ(h()->mtype[0], 29);
  c->sim.clear_trace();
  EXPECT_EQ(test_memory(h(), 3, 13, 0), 0);
  EXPECT_EQ(qor::iom::iom_link_test(h(), 3), 0);
  EXPECT_TRUE(c->sim.commands().empty());
  // D2AWG revision 3: 47 taps through the module command block, to a site
  // whose module runs no blocks.
  open(6, 6, {{kPm6, {}}}, "", "IOM1=D2AWG3,IOM2=NONE");
  ASSERT_EQ(h()->mtype[0], 27);
  ASSERT_EQ(h()->mrev[0], 3);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 3, 13, 0), -1);
    out = cap.text();
  }
  EXPECT_NE(out.find("Problem with IO port=1 configuration block"), std::string::npos) << out;
}

TEST_F(MemCal, SoftProcessorMemoryOfTheMainFpga) {
  open(6, 6, {{kPm6, {}}});
  c->sim.clear_trace();
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 0, 8, 0), 0);
    out = cap.text();
  }
  auto w = qor::test::commands(c->sim, 16);
  ASSERT_EQ(w.size(), 130u);
  EXPECT_EQ(w[0].cmd[1], 4u);
  EXPECT_EQ(w[0].cmd[3], 2u);
  EXPECT_EQ(w[2].cmd[2], 0x10000u);
  EXPECT_EQ(w[128].cmd[2], 0x7F0000u);
  EXPECT_EQ(w[129].cmd[1], 12u);
  EXPECT_EQ(qor::test::commands(c->sim, 17).size(), 128u);
  EXPECT_EQ(out.substr(0, 45), "Readback at 0  got=00000000 put=00000000\nRead");
  EXPECT_NE(out.find("Readback at 7f  got=00000000 put=0000007f\n"), std::string::npos);
}

TEST_F(MemCal, FamilyEightLinksTrainTheGen3Link) {
  open(8, 8, {{kPm8, {}}});
  auto link = qor::sim::fit_rio3(*bus);
  // PM input: the mainboard retrains the PM end; no sweep on a MORVAN.
  EXPECT_EQ(test_memory(h(), 11, 11, 0), 0);
  EXPECT_EQ(link->attempts[kPm8], 1);
  EXPECT_EQ(node(kPm8).restarts, 1);
  // PM output: trained from the PM side with scrambling; no sweep on card type 8.
  EXPECT_EQ(test_memory(h(), 11, 12, 0), 0);
  EXPECT_EQ(link->attempts[0x1030], 1);
  EXPECT_EQ(link->written(kPm8, 0).back(), 0x80u);
  EXPECT_EQ(node(kPm8).restarts, 3);
}

TEST_F(MemCal, DeadGen3LinkIsRetrainedThirtyTwoTimes) {
  open(8, 8, {{kPm8, {}}});
  auto link = qor::sim::fit_rio3(*bus);
  link->ends[kPm8].dead = true;
  EXPECT_EQ(test_memory(h(), 11, 11, 0), 0); // no sweep to fail on a MORVAN
  EXPECT_EQ(link->attempts[kPm8], 32 * 16);  // 32 retrains of 16 tries
}

TEST_F(MemCal, SeriesFourInputLinkSweep) {
  MemNodeDesc d;
  d.lo = 100;
  d.hi = 180;
  open(4, 6, {{kPm6, d}});
  qub_setkeyl(h(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(test_memory(h(), 11, 11, 0), 0);
    out = cap.text();
  }
  // 256 taps: window 100-181, tap 140, width 81 at scale 256.
  EXPECT_EQ(out, "Set PMI port=11 DDR clock taps=140 width=81\n");
  EXPECT_EQ(c->card->ioc(6), 0u);
  EXPECT_EQ(node(kPm6).restarts, 1);
}

// A module whose link register reads clean at auto-track steps 5-24.
int track_calls = 0;
std::vector<std::pair<int32_t, int>> track_writes;
int fake_wr(QUBSTRUCT*, int, uint32_t, int32_t value, int bytes) {
  track_writes.push_back({value, bytes});
  return bytes;
}
int32_t fake_rd(QUBSTRUCT*, int, uint32_t, int) {
  const int i = -16 + track_calls++;
  return i >= 5 && i < 25 ? 0x100 : 3;
}
int fake_ok(QUBSTRUCT*, int, int) { return 0; }
int fake_exec(QUBSTRUCT*, int) { return 0; }

TEST_F(MemCal, AutoTrackWindow) {
  open(6, 6, {{kPm6, {}}});
  qor::pm::LinkModuleBlock& blk = qor::pm::link_module_block();
  const qor::pm::LinkModuleBlock bus = blk;
  track_calls = 0;
  track_writes.clear();
  blk = {&fake_wr, &fake_rd, &fake_ok, &fake_exec};
  qub_setkeyl(h(), 0, KEY_VERBOSE, QUBV_PROGRESS | QUBV_DETAIL);
  std::string out;
  int width;
  {
    Capture cap;
    width = linktrack(h(), 3, 2, 63, h()->verbose);
    out = cap.text();
  }
  blk = bus;
  // 20 clean steps inside 0-31, scaled by 64.
  EXPECT_EQ(width, 80);
  EXPECT_EQ(out, "Set OIM port=3 AutoTrack window 33333000000000000000000003333333 width=80\n");
  ASSERT_EQ(track_writes.size(), 2u + 64u + 4u);
  EXPECT_EQ(track_writes[0], (std::pair<int32_t, int>{0x90, 4}));
  EXPECT_EQ(track_writes[2], (std::pair<int32_t, int>{12, 1}));  // step -16
  EXPECT_EQ(track_writes[18], (std::pair<int32_t, int>{4, 1}));  // step 0
  EXPECT_EQ(track_writes[50], (std::pair<int32_t, int>{12, 1})); // step 32
  using Writes = std::vector<std::pair<int32_t, int>>;
  const Writes tail = {{2, 4}, {12, 4}, {12, 4}, {0x90, 4}};
  EXPECT_EQ(Writes(track_writes.end() - 4, track_writes.end()), tail);
}

} // namespace

namespace {

// What lands in the main FPGA's words while the link modes run: a whole
// word is written, never a part of it.
struct Landed {
  std::map<uint32_t, std::vector<uint32_t>> words;
  void watch(qor::sim::Card& card) {
    card.add_word_port([this](uint32_t word, bool write, uint32_t value, uint32_t mask) -> std::optional<uint32_t> {
      if (write) words[word].push_back(value & mask);
      return std::nullopt;
    });
  }
};

} // namespace

TEST_F(MemCal, LinkModesWriteWholeMainFpgaWords) {
  // Port 11 is site 1: link bits x = 1 << 30, y = 1 << 22, block 0xFD810F70.
  // Port 1 is module side 1: x = 1 << 24, y = 1 << 16, block 0xFD810F40.
  // Words are the bus addresses shifted right by 2 (as signed).
  constexpr uint32_t kSet = 0x402002, kClear = 0x402003, kCtl = 0x402000;
  struct {
    int mode, port;
    std::map<uint32_t, std::vector<uint32_t>> want; // the first words landed
  } cases[] = {
      {11, 11, {{0x10000000, {0x10000, 0}}}},
      {12,
       11,
       {{0xFF6043DC, {0x100000, 0}},
        {0xFF6043DD, {0xFFFFFFFF, 0}},
        {kSet, {0x400000}},
        {0x10000000, {0x20000, 0x80000001, 1}},
        {kClear, {0x400000}},
        {kCtl, {0xFFFFFFFF}}}},
      {14,
       1,
       {{0xFF6043D0, {0x100000, 0}},
        {0xFF6043D1, {0xFFFFFFFF, 0}},
        {kSet, {0x10000}},
        {0x00400000, {0x140003}},
        {kClear, {0x10000}},
        {kCtl, {0xFFFFFFFF}}}},
  };
  for (const auto& c : cases) {
    MemNodeDesc d;
    d.links.push_back(pmi_link(30, 100));
    d.links.push_back({0x1002000, 0x40000006, 1, 2, 0x102, 20, 50});
    open(6, 6, {{kPm6, d}, {kMain, {}}}, "", c.mode == 14 ? "IOM1=TEST,IOM2=NONE" : "IOM=NONE");
    ASSERT_EQ(h()->mtype[0], c.mode == 14 ? -100 : 0);
    Landed landed;
    landed.watch(*this->c->card);
    {
      Capture quiet;
      test_memory(h(), c.port, c.mode, 0);
    }
    for (const auto& [word, want] : c.want) {
      auto got = landed.words[word];
      got.resize(std::min(got.size(), want.size()));
      EXPECT_EQ(got, want) << "mode " << c.mode << " word " << std::hex << word;
    }
  }
}
