// The module, processor-module and clock probes of qub_test on simulated
// cards: a module's calibration word (10-12), processor-module words and
// messages (13, 15, 22, 23), the QSFP reference oscillator (24), the
// processor code loads (25, 26), the memory and link tests (70-81) and the
// clock-generator dump (94). Each group passes on a sound card and shows
// what a failing one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/fw_fixture.h"
#include "iom/iom_fixture.h"
#include "platform/sim/boot/slrsim.h"
#include "platform/sim/boot/softsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/pm/memsim.h"
#include "platform/sim/pm/pmsim.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/text_count.h"

using qor::sim::CardDesc;
using qor::test::captured;

namespace {

using qor::test::count_of;

// qub_test with its standard output.
int run(QUBSTRUCT* p, int test, int verbose, std::string* out) {
  int r = -99;
  *out = captured([&] { r = qub_test(p, test, verbose); });
  return r;
}

// Tests 10-12 on port 1, whose module has its own processor.
struct ModuleCard {
  explicit ModuleCard(const std::string& items = "") : m(iomtest::series5(), "IOM1=A2D14,IOM2=NONE,TP=1" + items) {}
  QUBSTRUCT* p() { return m.p(); }
  qor::sim::SoftModule& mod() { return m.mod(1); }
  iomtest::ModCard m;
};

// Test 10: the eight calibration words from 0x6F00, each with w1 = bits
// 8-11 + bits 12-15 and w2 = bits 16-19 + bits 20-23.
TEST(SelfTestCalib, ReadsTheEightCalibrationWords) {
  ModuleCard c;
  const uint32_t words[8] = {0, 0x00FFFF00, 0x12345678, 0xDEADBEEF, 0x00000100, 0x00F00000, 0xFF0000FF, 0x00090900};
  for (uint32_t k = 0; k < 8; ++k) c.mod().regs[0x6F00 + 4 * k] = words[k];
  std::string out;
  EXPECT_EQ(run(c.p(), 10, 0, &out), 0);
  EXPECT_EQ(out,
            "port=1 calib=00000000 w1=0 w2=0\n"
            "port=1 calib=00ffff00 w1=30 w2=30\n"
            "port=1 calib=12345678 w1=11 w2=7\n"
            "port=1 calib=deadbeef w1=25 w2=23\n"
            "port=1 calib=00000100 w1=1 w2=0\n"
            "port=1 calib=00f00000 w1=0 w2=15\n"
            "port=1 calib=ff0000ff w1=0 w2=0\n"
            "port=1 calib=00090900 w1=9 w2=9\n");
}

// Test 11: 0, then 64 steps (12 outside the sweep, 4 for steps 16-47, each
// printed with its offset from 32), then 0 again.
TEST(SelfTestCalib, SweepsTheCalibrationWord) {
  ModuleCard c;
  std::string out;
  EXPECT_EQ(run(c.p(), 11, 0, &out), 0);
  std::vector<uint32_t> values;
  for (const auto& [addr, v] : c.mod().writes)
    if (addr == 0x6F00) values.push_back(v);
  std::vector<uint32_t> want = {0};
  for (int k = 0; k < 64; ++k) want.push_back(k >= 16 && k < 48 ? 4 : 12);
  want.push_back(0);
  EXPECT_EQ(values, want);
  EXPECT_EQ(count_of(out, "\n"), 32) << out;
  EXPECT_EQ(out.rfind("port=1 i=-16 calib=00000004\n", 0), 0u) << out;
  EXPECT_NE(out.find("port=1 i=+0 calib=00000004\n"), std::string::npos) << out;
  EXPECT_NE(out.find("port=1 i=+15 calib=00000004\n"), std::string::npos) << out;
  EXPECT_EQ(c.mod().regs[0x6F00], 0u);
}

TEST(SelfTestCalib, ReadsTheCalibrationWordOrSaysItCannot) {
  {
    ModuleCard c;
    c.mod().regs[0x6F00] = 0x0000A5C3;
    std::string out;
    EXPECT_EQ(run(c.p(), 12, 0, &out), 0);
    EXPECT_EQ(out, "port=1 calib=0000a5c3\n");
  }
  {
    // A module that does not answer: the block times out (in card time),
    // and the test still prints what it read.
    ModuleCard c;
    c.mod().fault = qor::sim::ModFault::Silent;
    std::string out;
    EXPECT_EQ(run(c.p(), 12, 0, &out), 0);
    EXPECT_NE(out.find("Err: timeout from JVM command"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "port=1 calib="), 1) << out;
  }
}

} // namespace

namespace {

// A type-6 card with a processor module of type pm (a lenvik by default) in
// site 1 whose node has memory and a link at 0x6F00 (pre 2, back 4, step
// 12), tested through port TP.
struct PmCard {
  explicit PmCard(const std::string& items, const qor::sim::MemNodeDesc& node = {}, int pm = 6)
      : c(CardDesc::of_type(6), qor::test::Opening{.items = "IOM=NONE" + pm_item(pm) + items}),
        chain(qor::sim::pm_chain_code(pm, 0)) {
    EXPECT_EQ(c.h.npm, 1);
    EXPECT_EQ(c.h.pmtype[0], pm);
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x0FFFFFFF, 1, pm});
    bus = qor::sim::fit_pms(*c.card, d);
    qor::sim::MemNodeDesc n = node;
    qor::sim::MemLinkDesc link;
    link.address = 0x6F00;
    link.reg = 0x6F00;
    link.pre = 2;
    link.back = 4;
    link.step = 12;
    link.lo = 0;
    link.hi = 100;
    n.links.push_back(link);
    mem = qor::sim::fit_memory(*bus, {{chain, n}});
  }
  // The item that names the PM of type pm in site 1 to the open.
  static std::string pm_item(int pm) {
    static constexpr const char* kNames[] = {"NONE",   "HESTRA", "HESTRAX", "ILVAN",  "JADRIK", "KOLVAR",
                                             "LENVIK", "",       "MORVAN",  "NALVIK", "ORVEK"};
    EXPECT_TRUE(pm > 0 && pm <= 10 && *kNames[pm]) << pm;
    return pm > 0 && pm <= 10 ? std::string(",PM1=") + kNames[pm] : std::string();
  }
  QUBSTRUCT* p() { return &c.h; }
  std::map<uint32_t, uint32_t>& space() { return bus->space(chain); }
  qor::sim::MemSim::Node& node() { return mem->nodes.at(chain); }
  qor::test::OpenedCard c;
  uint32_t chain;
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::MemSim> mem;
};

// Tests 13 and 22: processor-module memory and bus words of PM 1.
TEST(SelfTestPmWords, MemoryAndBusWords) {
  {
    PmCard c(",TP=11");
    std::string out;
    EXPECT_EQ(run(c.p(), 13, 0, &out), 0) << out;
    EXPECT_EQ(c.space()[0xFD813F48], 0x0100000Fu);
    EXPECT_EQ(c.space()[0xFD813F4C], 0x0180000Fu);
    EXPECT_EQ(c.space()[0x1008008], 0x20000u);
  }
  {
    PmCard c(",TP=11,TPCNT=0x1F");
    std::string out;
    EXPECT_EQ(run(c.p(), 22, 0, &out), 0);
    EXPECT_EQ(out, "SRCFG Port=11 n=1f\n");
    EXPECT_EQ(c.space()[0x1002000], 0x1Fu);
  }
  {
    // Port 12 names PM 2, which is not fitted: PM 1 keeps its words.
    PmCard c(",TP=12,TPCNT=0x1F");
    std::string out;
    EXPECT_EQ(run(c.p(), 13, 0, &out), 0);
    EXPECT_EQ(run(c.p(), 22, 0, &out), 0);
    EXPECT_EQ(out, "SRCFG Port=12 n=1f\n");
    EXPECT_EQ(c.space().count(0xFD813F48), 0u);
    EXPECT_EQ(c.space().count(0x1008008), 0u);
    EXPECT_EQ(c.space().count(0x1002000), 0u);
  }
}

// Test 23: the memory register word MR1 (default 0x86040040) as an
// initialisation table of one word.
TEST(SelfTestPmWords, MemoryRegisterWord) {
  struct Case {
    std::string items;
    uint32_t mr1;
    const char* line;
  } cases[] = {{",TP=11", 0x86040040u, "MEM REGn Port=11 n=86040040\n"},
               {",TP=11,MR1=0x12345", 0x12345u, "MEM REGn Port=11 n=12345\n"}};
  for (const Case& k : cases) {
    PmCard c(k.items);
    std::string out;
    EXPECT_EQ(run(c.p(), 23, 0, &out), 0) << k.items;
    EXPECT_EQ(out, k.line);
    EXPECT_EQ(c.node().tables, (std::vector<std::vector<uint32_t>>{{k.mr1}})) << k.items;
  }
  // Port 12 names PM 2, which is not fitted: PM 1 takes no table.
  PmCard c(",TP=12");
  std::string out;
  EXPECT_EQ(run(c.p(), 23, 0, &out), 0);
  EXPECT_EQ(out, "MEM REGn Port=12 n=86040040\n");
  EXPECT_TRUE(c.node().tables.empty());
}

// Test 15: the module link's taps stepped by messages: 2 once for TPCNT 0,
// 12 TPCNT times, 4 (-TPCNT - 1) times, nothing for -1.
TEST(SelfTestPmWords, LinkTapsByMessages) {
  struct Case {
    int tpcnt;
    std::vector<uint32_t> commands;
    const char* line;
  } cases[] = {
      {0, {2}, "Adjust OIP port=11 taps=0\n"},
      {3, {12, 12, 12}, "Adjust OIP port=11 taps=3\n"},
      {-3, {4, 4}, "Adjust OIP port=11 taps=-3\n"},
      {-1, {}, "Adjust OIP port=11 taps=-1\n"},
  };
  for (const Case& k : cases) {
    PmCard c(",TP=11,TPCNT=" + std::to_string(k.tpcnt));
    std::string out;
    EXPECT_EQ(run(c.p(), 15, 0, &out), 0) << k.tpcnt;
    EXPECT_EQ(out, k.line);
    ASSERT_EQ(c.node().links.size(), 1u);
    EXPECT_EQ(c.node().links[0].commands, k.commands) << k.tpcnt;
  }
}

// Tests 70-81: test_memory of port TP in mode test - 70, its result the
// test's.
TEST(SelfTestPmMemory, ModesThroughTheTestNumbers) {
  qor::sim::MemNodeDesc clean; // memory clean at tap 0
  clean.hi = 10;
  qor::sim::MemNodeDesc wide; // taps 40-90 clean
  wide.lo = 40;
  wide.hi = 90;
  qor::sim::MemNodeDesc failing = clean; // the node's own test finds 3 errors
  failing.memtest = {3, 4096, 0x100, 0x55, 0xAA};
  struct Case {
    const char* what;
    int test;
    qor::sim::MemNodeDesc node;
    int pm;  // processor-module type in site 1
    int tap; // memory clock tap before the test
    int result;
    std::string line; // in the output
  } cases[] = {
      {"patterns written and read back", 73, clean, 6, 0, 0, ""},
      {"quick test, clean", 76, clean, 6, 0, 0, ""},
      // The 64-byte test window: every word corrupt far from the clean taps.
      {"quick test, tap outside the window", 76, clean, 6, 30, 16, ""},
      {"memory test of a lenvik, clean", 77, clean, 6, 0, 0, "PM1 MemTest pass=0 bytes=64 msec=0 errs=0\n"},
      {"memory test of a lenvik, tap outside", 77, clean, 6, 30, 16, "PM1 MemTest pass=0 bytes=64 msec=0 errs=16\n"},
      // A hestrax runs its own test: its answer words are the result.
      {"node test of a hestrax, three errors", 77, failing, 2, 0, 3,
       "PM1 MemTest pass=0 bytes=4096 msec=20 errs=3\nPM1 MemTest i=00000100 k1=00000055 k2=000000aa\n"},
      {"long node test of a hestrax, three errors", 79, failing, 2, 0, 3, "errs=3\n"},
      {"long node test of a hestrax, clean", 79, clean, 2, 0, 0, "errs=0\n"},
      // Calibration (mode 0 is 5): 100 taps of a lenvik, window 40-90, 51
      // taps wide, scaled by 256 / 64.
      {"calibration", 70, wide, 6, 0, 204, ""},
  };
  for (const Case& k : cases) {
    PmCard c(",TP=11", k.node, k.pm);
    c.node().tap = k.tap;
    std::string out;
    EXPECT_EQ(run(c.p(), k.test, 0, &out), k.result) << k.what << "\n" << out;
    if (!k.line.empty()) {
      EXPECT_NE(out.find(k.line), std::string::npos) << k.what << "\n" << out;
    }
    EXPECT_EQ(c.p()->lcount, 0) << k.what; // the lock came back
  }
}

} // namespace

namespace {

// Test 24: the QSFP reference oscillator at QSFPREF MHz (156.25 by
// default); a frequency it cannot make is said and programs nothing.
TEST(SelfTestClocks, QsfpReferenceOscillator) {
  struct Case {
    std::string items;
    const char* line; // standard error (verbose) or standard output
    bool programmed;
  } cases[] = {
      {"", "freqMHz=156.250000 ", true},
      {",QSFPREF=100", "freqMHz=100.000000 ", true},
      {",QSFPREF=0", "Err: no Si514 setting for 0.000000 MHz\n", false},
  };
  for (const Case& k : cases) {
    qor::test::OpenedCard c(CardDesc::of_type(5), {.items = "IOM=NONE,VERBOSE=1" + k.items});
    c.sim.clear_trace();
    int r = -99;
    std::string err;
    const std::string out =
        captured([&] { err = captured([&] { r = qub_test(&c.h, 24, 0); }, qor::test::Stream::Err); });
    EXPECT_EQ(r, 0) << k.items;
    EXPECT_NE((out + err).find(k.line), std::string::npos) << k.items << "\n" << out << err;
    EXPECT_EQ(count_of(err, "SI514 uadr="), k.programmed ? 1 : 0) << k.items;
  }
}

// Test 94: the clock generator's register dump, 13 pages of 256; another
// device at its address is refused.
TEST(SelfTestClocks, ClockGeneratorDump) {
  struct Case {
    uint32_t signature;
    int result;
    int lines;
  } cases[] = {{qor::sim::SlrGenDesc{}.signature, 0, 13 * 256}, {0x0194, -1, 1}};
  for (const Case& k : cases) {
    qor::test::OpenedCard c(CardDesc::of_type(7), {.items = "IOM=NONE"});
    qor::sim::IocPortDesc d;
    d.ampc = true;
    qor::sim::SlrGenDesc g;
    g.signature = k.signature;
    d.i2c = {qor::sim::slr_generator(g)};
    auto port = qor::sim::fit_ioc_port(*c.card, d);
    port->device(2, 0xE0)->regs[0x10] = 0xAB;
    std::string out;
    EXPECT_EQ(run(&c.h, 94, 0, &out), k.result);
    EXPECT_EQ(count_of(out, "\n"), k.lines);
    if (k.result == 0) {
      EXPECT_NE(out.find("Page=0 Reg=10 Value=ab\n"), std::string::npos);
    } else {
      EXPECT_EQ(out, "Invalid Si5338 I2C signature=0x0194 expecting 0x??26\n");
    }
  }
}

} // namespace

namespace {

// Tests 25 and 26: the NVMe and network-engine code ("qornvme", "qornio")
// through firmware loading into the soft processor of port TP, or the file
// it looked for.
TEST(SelfTestLoads, ProcessorCodeIntoPortTp) {
  struct Case {
    int test;
    const char* file;
    bool written;
  } cases[] = {{25, "qornvme", true}, {26, "qornio", true}, {25, "qornvme", false}, {26, "qornio", false}};
  for (const Case& k : cases) {
    qor::test::OpenedCard c(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=1,PM1=HESTRA,TP=11,VERBOSE=1"});
    c.h.fgen = 8; // memory through card commands 32 and 33
    auto sp = qor::sim::install_softprocs(*c.card);
    sp->at(qor::sim::pm_chain_code(1, 0)); // PM 1's soft processor, whose memory the loader probes
    fwtest::FwRoot fw;
    if (k.written) {
      fwtest::Bytes b;
      for (int i = 0; i < 12; ++i) {
        const uint16_t w = uint16_t((k.test * 7 + 37 * i) & 0x1FF);
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
      }
      fw.write(fw.dat(std::string(k.file) + ".prm"), fwtest::prm(b));
    }
    int r = -99;
    std::string err;
    const std::string out =
        captured([&] { err = captured([&] { r = qub_test(&c.h, k.test, 0); }, qor::test::Stream::Err); });
    EXPECT_EQ(r, 0) << k.test;
    const std::string path = fw.dat(std::string(k.file) + ".prm");
    if (k.written) {
      EXPECT_NE(err.find("Opening load file=" + path + " "), std::string::npos) << k.test << "\n" << err;
      EXPECT_NE((out + err).find("Load JVM port=11 ncode=12 "), std::string::npos) << k.test << "\n" << out << err;
      EXPECT_EQ(out.find("Error opening"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("Error opening load file=" + path + "\n"), std::string::npos) << out;
      EXPECT_EQ((out + err).find("Load JVM"), std::string::npos) << out << err;
    }
  }
}

} // namespace
