// IOC clock sources (the synthesizer word, the CY22150, the MHz word, the
// Si514), the port clock measurement, rate readings, the speed dump and its
// key, and the UKEB front end, on simulated cards.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card/open/open_fixture.h"
#include "platform/sim/pm/clocksim.h"
#include "platform/sim/pm/iocport.h"
#include "platform/sim/pm/pmsim.h"
#include "pm/pm.h"
#include "support/capture.h"
#include "support/clock_search.h"
#include "support/node_watch.h"
#include "qub.h"

using opentest::SimTest;
using Stdout = qor::test::Capture;
using qor::sim::CardDesc;

namespace {

using qor::test::Found;
using qor::test::full_synth;

// ---- setting the clocks on cards ---------------------------------------------

class IocClock : public SimTest {
protected:
  void open_card(const CardDesc& d, const std::string& items = "IOM=NONE") {
    card = &sim.add_card(devno_, d);
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), ("DEVNO=" + std::to_string(devno_) + "," + items).c_str(), nullptr, 0), 1);
  }
  // Closes the handle and opens a further card (device number one up).
  void reopen(const CardDesc& d, const std::string& items) {
    TearDown();
    h = fresh();
    ++devno_;
    open_card(d, items);
  }
  int devno_ = 0;
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
};

TEST_F(IocClock, FamilyCardsTakeAMegahertzWord) {
  open_card(CardDesc::pcie_card(7, 1, 2, 4), "IOM=NONE,MUXCLK=I");
  ASSERT_NE(h->fgen, 0);
  ASSERT_EQ(h->muxclk, 1);
  sim.clear_trace();
  EXPECT_EQ(qub_setup_ioc_clk(h.get(), 1, 2500000), 2000000);
  // The word to node 0's clock register (card memory word 0x1001000 / 4).
  auto w = commands(1);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].cmd[1], 0x1001000u >> 2);
  EXPECT_EQ(w[0].cmd[2], 0x200000u);
  EXPECT_EQ(card->mem(uint32_t(h->cbase) | 0x7FDF), 2000000u);
  // The same rate again on clock 1: nothing written.
  sim.clear_trace();
  EXPECT_EQ(qub_setup_ioc_clk(h.get(), 1, 2500000), 2000000);
  EXPECT_TRUE(commands(1).empty());
  // A forced write goes out whatever is stored (the word, then the stored rate).
  EXPECT_EQ(qub_setup_ioc_clk(h.get(), -1, 2500000), 2000000);
  EXPECT_EQ(commands(1).size(), 2u);
  // Port clock source 8: the rate is handled times 64. No MUXCLK letter
  // gives 8: written in.
  h->muxclk = 8;
  sim.clear_trace();
  EXPECT_EQ(qub_setup_ioc_clk(h.get(), 2, 1000000), 1000000);
  w = commands(1);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].cmd[2], 64u << 20);
}

TEST_F(IocClock, Cy22150PutsOutTheReturnedRate) {
  open_card(CardDesc::of_type(5), "IOM=NONE,MUXCLK=I");
  ASSERT_EQ(h->fgen, 0);
  ASSERT_TRUE(h->isY5);
  ASSERT_EQ(h->muxclk, 1);
  auto chip = qor::sim::fit_cy22150(*card);
  for (int rate : {1000000, 2500000, 10000000, 33333333, 64000000, 100000000, 155520000}) {
    const int got = qub_setup_ioc_clk(h.get(), 2, rate);
    EXPECT_EQ(chip->output(), got) << rate;
    EXPECT_LE(std::abs(got - rate), rate / 1000) << rate;
  }
  // Nothing set up for a rate of 0.
  const int before = chip->writes;
  Stdout cap;
  EXPECT_EQ(qub_setup_ioc_clk(h.get(), 2, 0), -1);
  EXPECT_EQ(chip->writes, before);
  EXPECT_NE(cap.text(), "");
}

TEST_F(IocClock, Series4SynthesizerWordInThreeBytes) {
  open_card(CardDesc::of_type(4), "IOM=NONE,MUXCLK=I");
  ASSERT_TRUE(h->isY4);
  ASSERT_EQ(h->muxclk, 1);
  const Found want = full_synth(10e6f, 25000000);
  ASSERT_TRUE(want.ok);
  sim.clear_trace();
  EXPECT_EQ(qub_setup_ioc_clk(h.get(), 3, 25000000), want.actual);
  auto w = commands(14);
  ASSERT_EQ(w.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w[i].cmd[1], 3u);
    EXPECT_EQ(w[i].cmd[2], want.word >> (8 * (i + 1))) << i;
  }
  // Rates the synthesizer cannot make: a message, nothing written.
  for (int rate : {0, 120000000, -1}) {
    sim.clear_trace();
    Stdout cap;
    EXPECT_EQ(qub_setup_ioc_clk(h.get(), 3, rate), -1) << rate;
    EXPECT_TRUE(commands(14).empty()) << rate;
    EXPECT_NE(cap.text(), "") << rate;
  }
  int32_t actual = 7;
  Stdout quiet;
  EXPECT_EQ(calc_synthetic_clkbits(10e6f, 0, &actual), -1);
  EXPECT_EQ(actual, 0);
}

TEST_F(IocClock, Cy22150RegistersOfFiftyMegahertz) {
  open_card(CardDesc::of_type(5), "IOM=NONE,MUXCLK=I");
  ASSERT_EQ(h->muxclk, 1);
  auto chip = qor::sim::fit_cy22150(*card);
  sim.clear_trace();
  // 50 MHz: post 5 (pd 5, cs 1); q 2 and P 50 (pb 21, po 0) give it exactly; P in 45-479: cp 1.
  EXPECT_EQ(qub_setup_ioc_clk(h.get(), 2, 50000000), 50000000);
  std::vector<std::array<uint32_t, 3>> got;
  for (const auto& e : commands(21)) got.push_back({e.cmd[1], e.cmd[2], e.cmd[3]});
  const std::vector<std::array<uint32_t, 3>> want = {{0x09, 1, 1},    {0x0C, 5, 1},    {0x12, 0x20, 1}, {0x13, 0, 1},
                                                     {0x40, 0xC4, 1}, {0x41, 0x15, 1}, {0x42, 0x00, 1}, {0x44, 0x20, 1},
                                                     {0x45, 0, 1},    {0x46, 0x3F, 1}, {0x47, 8, 1}};
  EXPECT_EQ(got, want);
}

TEST_F(IocClock, ResyncOnSeries5) {
  // WIX=0 and SSC=0 clear flags bits 16 and 3.
  const std::string items = "IOM=NONE,PREFX=1,TCLK=125000000,PM1=HESTRAX,PM2=JADRIK";
  open_card(CardDesc::of_type(6, 2), items + ",WIX=0,SSC=0");
  auto port = qor::sim::fit_ioc_port(*card, {});
  ASSERT_EQ(h->pmtype[0], 2);
  ASSERT_EQ(h->pmtype[1], 4);
  ASSERT_EQ(h->flags & (1u << 16 | 1u << 3), 0u);
  sim.clear_trace();
  resyncIOCclocks(h.get());
  std::vector<std::array<uint32_t, 3>> got;
  for (const auto& e : commands(-1)) got.push_back({e.cmd[0], e.cmd[1], e.cmd[2]});
  const std::vector<std::array<uint32_t, 3>> want = {
      {14, 0x30, 1}, {14, 4, 1}, {17, 0xF82 | getJTAGsel(h.get(), 11), 0}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(port->writes, (std::vector<uint32_t>{0x10000F82, 0x10000F04}));
  // Flags bits 16 and 3 (WIX=1, SSC=1) choose the other two addresses.
  reopen(CardDesc::of_type(6, 2), items + ",WIX=1,SSC=1");
  port = qor::sim::fit_ioc_port(*card, {});
  ASSERT_EQ(h->flags & (1u << 16 | 1u << 3), 1u << 16 | 1u << 3);
  resyncIOCclocks(h.get());
  EXPECT_EQ(port->writes, (std::vector<uint32_t>{0x10000F02, 0x10000F84}));
}

TEST_F(IocClock, ResyncOnSeries4) {
  // A series-4 card given one PM site (MPM=1) with a HESTRA.
  open_card(CardDesc::of_type(4), "IOM=NONE,MPM=1,PM1=HESTRA,MUXCLK=I");
  qor::sim::PmFitDesc d;
  d.sites.push_back({0x124A093, 1, 1});
  auto bus = qor::sim::fit_pms(*card, d);
  ASSERT_EQ(h->npm, 1);
  ASSERT_EQ(h->pmtype[0], 1);
  ASSERT_EQ(h->muxclk, 1);
  // A tuner clock of 110 MHz without the TCLK flag: the tuner configuration
  // takes it from TCLK alone, which would also choose the other address
  // below, so it is written in.
  h->tclk = 110000000;
  sim.clear_trace();
  {
    Stdout quiet;
    resyncIOCclocks(h.get());
  }
  std::vector<uint32_t> iocs;
  for (const auto& e : commands(14)) iocs.push_back(e.cmd[1]);
  // Register 4, then three bytes of clock 2 and three of clock 1; then the
  // PMI link calibration's writes of IOC register 6.
  EXPECT_EQ(iocs, (std::vector<uint32_t>{4, 2, 2, 2, 1, 1, 1, 6, 6}));
  auto r = commands(17);
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].cmd[1], 0xF02u);
  EXPECT_EQ(r[1].cmd[1], 0xF70u);
  // 70 MHz over two thirds of 110 MHz, times 256: 244, with 0x200.
  EXPECT_EQ(bus->space(qor::sim::pm_chain_code(1, 0))[0x1004000], 0x2F4u);
}

class Si514 : public IocClock {
protected:
  void SetUp() override {
    open_card(CardDesc::of_type(6, 2));
    qor::sim::IocPortDesc d;
    qor::sim::I2cDeviceDesc dev;
    dev.kind = qor::sim::I2cDeviceDesc::Clock;
    dev.bus = 4;
    dev.address = 0x54; // I2CA 0x55 in 8-bit form, read bit clear
    d.i2c.push_back(dev);
    port = qor::sim::fit_ioc_port(*card, d);
  }
  std::shared_ptr<qor::sim::IocPort> port;
};

TEST_F(Si514, HundredMegahertz) {
  EXPECT_EQ(setup_SI514(100.0, h.get()), 0);
  const auto& r = port->device(4, 0x54)->regs;
  EXPECT_EQ(r[0], 0x33);    // lp1 3, lp2 3
  EXPECT_EQ(r[9], 68 >> 3); // M_int 68
  EXPECT_EQ(r[10], 22);     // hs 22
  EXPECT_EQ(r[11], 0);      // ls 1
  EXPECT_EQ(r[5], 0x5B);    // M_frac 0x1960385B with M_int's low bits (4) in bits 29-31
  EXPECT_EQ(r[6], 0x38);
  EXPECT_EQ(r[7], 0x60);
  EXPECT_EQ(r[8], 0x99);
  EXPECT_EQ(r[132], 4);
  EXPECT_NEAR(qor::sim::si514_output(*port->device(4, 0x54)), 100.0, 1e-6);
  // Hz above 100,000 are taken as Hz.
  EXPECT_EQ(setup_SI514(156250000.0, h.get()), 0);
  EXPECT_NEAR(qor::sim::si514_output(*port->device(4, 0x54)), 156.25, 1e-6);
}

TEST_F(Si514, NoDividerPairWritesNothing) {
  for (double f : {0.0, 0.001, -3.0, 400.0}) {
    port->writes.clear();
    Stdout cap;
    EXPECT_EQ(setup_SI514(f, h.get()), -1) << f;
    EXPECT_TRUE(port->writes.empty()) << f;
    EXPECT_NE(cap.text(), "") << f;
  }
}

TEST_F(IocClock, PortClockMeasured) {
  open_card(CardDesc::of_type(6, 2));
  h->prcclk = 100000000; // a processor clock no open gives (the open's is fixed per series)
  qor::sim::PortClockDesc d;
  d.port_hz = 50e6;
  auto clk = qor::sim::fit_port_clock(*card, d);
  EXPECT_EQ(calc_port_clock_rate(h.get(), 1), 50000000);
  // No answer, or an answer past the count: a failure, not a rate.
  clk->desc.overrange = true;
  {
    Stdout cap;
    EXPECT_EQ(calc_port_clock_rate(h.get(), 2), -1);
    EXPECT_NE(cap.text(), "");
  }
  clk->desc.overrange = false;
  clk->desc.silent = true;
  Stdout cap;
  EXPECT_EQ(calc_port_clock_rate(h.get(), 2), -1);
}

// A HESTRAX on PM site 1 with a rate meter on its bus node.
class Meter : public IocClock {
protected:
  void SetUp() override {
    open_card(CardDesc::of_type(6, 2), "IOM=NONE,RATE=0,PM1=HESTRAX");
    ASSERT_EQ(h->npm, 1);
    ASSERT_EQ(h->pmtype[0], 2);
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x1292093, 2, 2});
    bus = qor::sim::fit_pms(*card, d);
    meter = qor::sim::fit_rate_meter(*bus, qor::sim::pm_chain_code(2, 0));
  }
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::RateMeter> meter;
};

TEST_F(Meter, RateReadings) {
  const uint32_t stamp = uint32_t(h->cbase) | 0x79FC;
  meter->selected = 7;
  meter->counts[7] = 2u << 28 | 1000000;
  // Equal time stamps: 0; the next channel is selected all the same.
  const uint32_t now = uint32_t(int64_t(std::trunc(qub_time() * 1000)) & 0x7FFFFFFF);
  card->set_mem(stamp, now);
  EXPECT_EQ(get_speed(h.get(), 105), 0);
  EXPECT_EQ(meter->selected, 5);
  // A second since the last reading: (64 << 2) * 1,000,000 bytes over 1000 ms, 256 MB/s.
  meter->selected = 7;
  const uint32_t later = uint32_t(int64_t(std::trunc(qub_time() * 1000)) & 0x7FFFFFFF);
  card->set_mem(stamp, later - 1000);
  EXPECT_EQ(get_speed(h.get(), 105), 256);
}

TEST_F(Meter, SpeedDumpTakesARateOfZeroAsTwo) {
  bus->space(qor::sim::pm_chain_code(2, 0))[0x1008000] = 0x00ABCDEF;
  meter->counts[1] = 1000;                // 64 bytes x 1000, twice a second: 0.128 MB/s
  meter->counts[3] = 1u << 28 | 500;      // 128 x 500
  meter->counts[18] = 4u << 28 | 1000000; // 1024 x 1,000,000: 2048 MB/s
  meter->counts[11] = 1000;               // channels with low nibble above 10 are not read
  std::string out;
  int sum;
  {
    Stdout cap;
    sum = dump_speeds(h.get(), 1, 0);
    out = cap.text();
  }
  EXPECT_EQ(out,
            "ZorODO-0 PM1=HESTRAX Route=00abcdef\n"
            "  Chan=1 Port=PCIE-O Speed=0.128000 Mby/s\n"
            "  Chan=3 Port=XBAR2-O Speed=0.128000 Mby/s\n"
            "  Chan=18 Port=XBAR1-I Speed=2048.000000 Mby/s\n");
  EXPECT_EQ(sum, 2048);
}

// Two channels at the meter's largest reading (64 << 15 bytes x 0x0FFFFFFF,
// twice a second: (2^50 - 2^22) x 1e-6 = 1,125,899,902.64832 MB/s each, cut to whole MB/s) pass 2^31
// together: the sum is held at the largest int, not wrapped negative.
TEST_F(Meter, SpeedDumpSumIsHeldToAnInt) {
  meter->counts[1] = 15u << 28 | 0x0FFFFFFF;
  meter->counts[3] = 15u << 28 | 0x0FFFFFFF;
  int sum;
  {
    Stdout cap;
    sum = dump_speeds(h.get(), 1, 0);
    EXPECT_NE(cap.text().find("  Chan=3 Port=XBAR2-O Speed=1125899902.648320 Mby/s\n"), std::string::npos)
        << cap.text();
  }
  EXPECT_EQ(sum, 2147483647);
}

// The key SPEEDS for a negative DMAC: the crossbar's dump (node 0, the
// card's own meter) plus PM 1's, with one channel metered on each. At the
// rate of 2 readings a second (RATE=0 counts as 2) each reading gives
// 2 x (64 << e) x n x 1e-6 MB/s, cut to whole MB/s:
//   4 << 28 | 1,000,000: 2 x 1024 x 1,000,000 x 1e-6 = 2048
//   3 << 28 | 1,000,000: 2 x 512 x 1,000,000 x 1e-6  = 1024
//   15 << 28 | 0x0FFFFFFF: (2^50 - 2^22) x 1e-6 = 1,125,899,902.64832 -> 1,125,899,902
// Two meters at the largest reading come to 2,251,799,804, past 2^31 - 1:
// the total is held at the largest int (wrapped, it read -2,043,167,492).
struct SpeedsCase {
  const char* name;
  uint32_t card_word, pm_word;
  int32_t total;
};

class SpeedsKey : public Meter, public testing::WithParamInterface<SpeedsCase> {};

TEST_P(SpeedsKey, TotalOfCardAndPmIsSummedWideAndHeldToAnInt) {
  const SpeedsCase& k = GetParam();
  auto xbar = qor::sim::fit_card_rate_meter(*card);
  xbar->counts[2] = k.card_word;
  meter->counts[3] = k.pm_word;
  int32_t v = 0;
  {
    Stdout cap;
    ASSERT_EQ(qub_getkey(h.get(), -1, KEY_SPEEDS, &v, 4), 1);
    const std::string out = cap.text();
    EXPECT_NE(out.find("ZorODO-0 XBar="), std::string::npos) << out;
    EXPECT_NE(out.find("ZorODO-0 PM1=HESTRAX"), std::string::npos) << out;
  }
  EXPECT_EQ(v, k.total);
}

constexpr uint32_t kLargest = 15u << 28 | 0x0FFFFFFF;

INSTANTIATE_TEST_SUITE_P(Meters, SpeedsKey,
                         testing::Values(SpeedsCase{"Small", 4u << 28 | 1000000, 3u << 28 | 1000000, 3072},
                                         SpeedsCase{"OneLargest", kLargest, 4u << 28 | 1000000, 1125901950},
                                         SpeedsCase{"BothLargest", kLargest, kLargest, 2147483647}),
                         [](const testing::TestParamInfo<SpeedsCase>& i) { return std::string(i.param.name); });

// The main FPGA's bus node, with the words of every bus write (message
// type 2) to the front end's address 0x200000 recorded in words.
std::shared_ptr<qor::sim::PmBus> record_ukeb_words(qor::sim::Card& card, std::vector<uint32_t>& words) {
  qor::sim::PmFitDesc pd;
  auto bus = qor::sim::fit_pms(card, pd);
  qor::test::watch_node(bus->jtag->nodes.at(0x1010), [&words](const qor::sim::NodeRequest& r) {
    if (r.hdr[1] == 0x200000 && (r.hdr[0] & 0xFFFF) == 2) words.insert(words.end(), r.payload.begin(), r.payload.end());
  });
  return bus;
}

TEST_F(IocClock, UkebMode) {
  open_card(CardDesc::of_type(6, 2), "IOM=NONE,UKEBMODE=DP1");
  std::vector<uint32_t> words;
  auto bus = record_ukeb_words(*card, words);
  Stdout cap;
  EXPECT_EQ(qub_setup_ukeb(h.get()), 0);
  EXPECT_EQ(cap.text(), "UKEB mode=2 flag=00000022\n");
  EXPECT_EQ(words, std::vector<uint32_t>{0x22});
}

TEST_F(IocClock, UkebUsb2Sequence) {
  open_card(CardDesc::of_type(6, 2), "IOM=NONE,UKEBMODE=USB2FS,CLIP=1");
  std::vector<uint32_t> words;
  auto bus = record_ukeb_words(*card, words);
  Stdout cap;
  EXPECT_EQ(qub_setup_ukeb(h.get()), 0);
  // USB2FS: address 0x45, sm 1; the fourth to sixth values with 0x8000, the others 0xC000.
  const std::vector<uint32_t> want = {0xC00,    0x840000, 0x84C000, 0x450000,  0x45C000,  0x1000000, 0x100C000,
                                      0x8A0000, 0x8A8000, 0,        0x8000,    0x1000000, 0x1008000, 0x870000,
                                      0x87C000, 0x10000,  0x1C000,  0x1000000, 0x100C000, 0,         0x22044};
  EXPECT_EQ(words, want);
  // Mode 4, sm 1 (0x2000), CLIP (0x20000).
  EXPECT_EQ(cap.text(), "UKEB mode=4 flag=00022044\n");
  words.clear();
  Stdout cap2;
  qub_setflag_ukeb(h.get(), 0x1234);
  EXPECT_EQ(words, std::vector<uint32_t>{0x1234});
  EXPECT_EQ(cap2.text(), "UKEB flag=00001234\n");
}

TEST_F(IocClock, UkebStatusDump) {
  open_card(CardDesc::of_type(6, 2));
  qor::sim::PmFitDesc pd;
  auto bus = qor::sim::fit_pms(*card, pd);
  auto& space = bus->space(0x1010);
  for (uint32_t i = 0; i < 17; ++i) space[(1u << 14 | 0x40004) + 4 * i] = 0x100 + i;
  Stdout cap;
  EXPECT_EQ(qub_dump_ukeb(h.get(), 2), 0);
  const std::string out = cap.text();
  EXPECT_EQ(out.rfind("OK p=2 i=1 r=00000100\nOK p=2 i=2 r=00000101\n", 0), 0u) << out;
  EXPECT_NE(out.find("OK p=2 i=17 r=00000110\n"), std::string::npos) << out;
}

} // namespace
