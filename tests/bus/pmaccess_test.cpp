// Processor-module bus words, node memory blocks, the JTAG window, PM
// identity and the IOC signature queries on simulated cards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bus/pmbus.h"
#include "bus/pmident.h"
#include "card/open/open_fixture.h"
#include "platform/sim/pm/pmsim.h"
#include "support/capture.h"
#include "support/node_watch.h"
#include "support/opened_card.h"

using opentest::SimTest;
using Stdout = qor::test::Capture;
using qor::sim::CardDesc;

namespace {

class PmAccess : public SimTest {
protected:
  // Card 0 of `type` opened with "DEVNO=0,IOM=NONE" and then `items`.
  void open_card(int type = 6, const std::string& items = "") {
    card = &sim.add_card(0, CardDesc::of_type(type, 2));
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), ("DEVNO=0,IOM=NONE" + items).c_str(), nullptr, 0), 1);
  }
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  // A card opened with PM 1 a HESTRAX, and that module fitted with its bus
  // node.
  std::shared_ptr<qor::sim::PmBus> open_one_pm() {
    open_card(6, ",PM1=HESTRAX");
    EXPECT_EQ(h->npm, 1);
    EXPECT_EQ(h->pmtype[0], 2);
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x1292093, 2, 2});
    return qor::sim::fit_pms(*card, d);
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
};

TEST(PmName, Names) {
  struct {
    int type;
    const char* name;
  } cases[] = {{0, "NONE"},   {1, "HESTRA"},   {2, "HESTRAX"},  {3, "ILVAN"},   {4, "JADRIK"},
               {5, "KOLVAR"}, {6, "LENVIK"},   {7, "Unknown"},  {8, "MORVAN"},  {9, "NALVIK"},
               {10, "ORVEK"}, {11, "PENDRIK"}, {12, "Unknown"}, {-100, "TEST"}, {-1, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(getPmName(c.type), c.name) << c.type;
}

TEST(PmName, CorePorts) {
  const int want[] = {4, 4, 5, 6, 7, 4, 4};
  for (int n = 0; n <= 6; ++n) EXPECT_EQ(core_port(n), want[n]) << n;
  EXPECT_EQ(core_port(-3), 4);
}

TEST_F(PmAccess, NodeZeroAboveCardMemoryLimitReadsCardMemory) {
  auto bus = open_one_pm();
  card->set_mem(0x400000, 0x12345678);
  sim.clear_trace();
  EXPECT_EQ(uint32_t(qub_rpbx(h.get(), 0, 0x1000000)), 0x12345678u);
  auto reads = commands(2);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].cmd[1], 0x400000u);
  // 0xFFFFFF is a bus message to node 0.
  bus->space(0x1010)[0xFFFFFF] = 0xCAFE;
  sim.clear_trace();
  EXPECT_EQ(qub_rpbx(h.get(), 0, 0xFFFFFF), 0xCAFE);
  EXPECT_TRUE(commands(2).empty());
}

TEST_F(PmAccess, BusWordsReachThePm) {
  auto bus = open_one_pm();
  const uint32_t chain = qor::sim::pm_chain_code(2, 0);
  EXPECT_EQ(qub_wpb(h.get(), 1, 0x10000024, 0x55AA), 4);
  EXPECT_EQ(bus->space(chain)[0x10000024], 0x55AAu);
  EXPECT_EQ(qub_rpb(h.get(), 1, 0x10000024), 0x55AA);
  // A read from node 3 is a read from PM 1.
  EXPECT_EQ(qub_rpb(h.get(), 3, 0x10000024), 0x55AA);
}

TEST_F(PmAccess, BlocksGoInChunks) {
  auto bus = open_one_pm();
  const uint32_t chain = qor::sim::pm_chain_code(2, 0);
  std::vector<std::pair<uint32_t, uint32_t>> hdrs;
  qor::test::watch_node(bus->jtag->nodes.at(chain), [&](const qor::sim::NodeRequest& r) {
    hdrs.push_back({r.hdr[0], r.hdr[1]});
  });
  const uint32_t a = 0x20000;
  std::vector<uint32_t> buf(625);
  struct {
    int flags;
    std::vector<std::pair<uint32_t, uint32_t>> want;
  } cases[] = {
      {0, {{1024u << 16 | 3, a}, {1024u << 16 | 3, a + 1024}, {452u << 16 | 3, a + 2048}}},
      {1, {{1024u << 16 | 1, a}, {1024u << 16 | 1, a}, {452u << 16 | 1, a}}},
  };
  for (const auto& c : cases) {
    hdrs.clear();
    EXPECT_EQ(qub_rpm(h.get(), 1, int32_t(a), buf.data(), 2500, c.flags), 2500) << c.flags;
    EXPECT_EQ(hdrs, c.want) << c.flags;
  }
  EXPECT_EQ(qub_rpm(h.get(), 1, int32_t(a), buf.data(), 0, 0), 0);
  // A written block reads back.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint32_t(i * 3 + 1);
  EXPECT_EQ(qub_wpm(h.get(), 1, int32_t(a), buf.data(), 2500, 0), 2500);
  std::vector<uint32_t> back(625);
  EXPECT_EQ(qub_rpm(h.get(), 1, int32_t(a), back.data(), 2500, 0), 2500);
  EXPECT_EQ(back, buf);
  EXPECT_EQ(bus->space(chain)[a + 2048], 1537u); // word 512: 3 * 512 + 1
}

TEST_F(PmAccess, WindowMaskKeepsMaskedBits) {
  open_card();
  const uint32_t sel = getJTAGsel(h.get(), 1);
  card->set_jtag_window(sel | 0x10, 0xF1);
  sim.clear_trace();
  EXPECT_EQ(qub_jpmemmsk(h.get(), 1, 0x10, 0xF7, 8, 1), 0xF9);
  auto w = commands(16);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].cmd[1], sel | 0x10);
  EXPECT_EQ(w[0].cmd[2], 0xF9u);
}

TEST_F(PmAccess, WindowForms) {
  open_card();
  const uint32_t sel = getJTAGsel(h.get(), 1);
  struct {
    uint32_t addr, data;
    int n;
    std::vector<std::array<uint32_t, 3>> want; // address, data, length of each command 16
  } cases[] = {
      {0xFD000010, 0x1234, 4, {{sel | 0x104, 0xFD000010, 2}, {sel | 0x100, 0x1234, 4}}},
      {0x71234, 7, 4, {{sel | 0x4000 | 0x1234, 7, 4}}},
      // bit-serial: address 0x12 goes as 0x48, data reversed in 32 bits
      {0x8012, 1, 4, {{sel | 0x8048, 0x80000000, 4}}},
      {0x8012, 0x0102, 2, {{sel | 0x8048, 0x4080, 2}}},
      // two-step bit-serial bytes: bank then data bytes, each reversed
      {0xC312, 0x0201, 2, {{sel | 0xC300, 0xC348, 1}, {sel | 0xC306, 0x80, 1}, {sel | 0xC306, 0x40, 1}}},
      {0x20, 5, 2, {{sel | 0x20, 5, 2}}},
  };
  for (const auto& c : cases) {
    sim.clear_trace();
    qub_jpmemwr(h.get(), 1, int32_t(c.addr), int32_t(c.data), c.n);
    auto w = commands(16);
    std::vector<std::array<uint32_t, 3>> got;
    for (auto& e : w) got.push_back({e.cmd[1], e.cmd[2], e.cmd[3]});
    EXPECT_EQ(got, c.want) << std::hex << c.addr;
  }
  // A bit-serial read comes back reversed.
  card->set_jtag_window(sel | 0x8048, 0x80000000u);
  EXPECT_EQ(qub_jpmemrd(h.get(), 1, 0x8012, 4), 1);
}

TEST_F(PmAccess, RfxdDebugAddresses) {
  card = &sim.add_card(0, CardDesc::of_type(6, 2));
  {
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM1=RFXD,IOM2=NONE", nullptr, 0), 1);
  }
  ASSERT_EQ(h->mtype[0], -20);
  ASSERT_EQ(h->mrev[0], 3); // its synthesizer commands are the revision-3 ones
  const uint32_t sel = getJTAGsel(h.get(), 1);
  sim.clear_trace();
  qub_jpmemwr(h.get(), 1, 0x90, 5, 4);
  auto w = commands(16);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].cmd[1], sel | 0x90);
  EXPECT_EQ(w[0].cmd[3], 1u);
  sim.clear_trace();
  std::string out;
  {
    Stdout cap;
    EXPECT_EQ(qub_jpmemwr(h.get(), 1, 0x1000081, 5, 4), 5);
    out = cap.text();
  }
  EXPECT_EQ(out, "Entered qub_jpmemwr: 0x01000081 \n");
  EXPECT_TRUE(commands(16).empty());
}

// A node-0 bus word is a whole card-memory word (the length of card command
// 1 is its bit mask): ROUTE 0x00ABCDEF reaches the route word whole, not
// only its bit 2.
TEST(PmNodeZero, RouteKeyWritesTheWholeWord) {
  constexpr uint32_t kRouteSetWord = 0x1008008 >> 2;
  for (int type : {7, 9}) {
    qor::test::OpenedCard c(CardDesc::of_type(type, 2), {.items = "IOM=NONE"});
    ASSERT_TRUE(c.handle) << type;
    int32_t v = 0x00ABCDEF;
    {
      Stdout quiet;
      ASSERT_EQ(qub_setkey(&c.h, 0, KEY_ROUTE, &v, 4), 1) << type;
    }
    EXPECT_EQ(c.card->mem(kRouteSetWord), 0x00ABCDEFu) << type;
    // A word with bit 2 clear is not lost either.
    EXPECT_EQ(qub_wpb(&c.h, 0, 0x1008008, int32_t(0x80000001u)), int32_t(0x80000001u)) << type;
    EXPECT_EQ(c.card->mem(kRouteSetWord), 0x80000001u) << type;
  }
}

// The debug commands 0x81-0x8F of an RF tuner module port reach the module
// family's operation (the module layer's qub_jpmemwr); the command's own
// window address is never sent. With data 0x123: no-ops for 0x81, 0x8B
// (quiet) and 0x8F; register work for the radio, AGC, clock, converter and
// synthesizer commands, 0x84 (min/max print), 0x88 (DAC channel) and 0x8D
// (AGC report).
TEST_F(PmAccess, RfxdDebugCommandsReachTheFamilysOperation) {
  card = &sim.add_card(0, CardDesc::of_type(6, 2));
  {
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM1=RFXD,IOM2=NONE", nullptr, 0), 1);
  }
  ASSERT_EQ(h->mtype[0], -20);
  ASSERT_EQ(h->mrev[0], 3); // its synthesizer commands are the revision-3 ones
  const uint32_t sel = getJTAGsel(h.get(), 1);
  struct Case {
    int code;
    bool registers; // module registers read or written
  } cases[] = {{0x81, false}, {0x82, true}, {0x83, true}, {0x84, true}, {0x85, true},
               {0x86, true},  {0x87, true}, {0x88, true}, {0x89, true}, {0x8A, true},
               {0x8B, false}, {0x8C, true}, {0x8D, true}, {0x8E, true}, {0x8F, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    sim.clear_trace();
    std::string out;
    {
      Stdout cap;
      EXPECT_EQ(qub_jpmemwr(h.get(), 1, k.code, 0x123, 4), 0x123);
      out = cap.text();
    }
    char entry[64];
    std::snprintf(entry, sizeof entry, "Entered qub_jpmemwr: 0x%8.8x \n", unsigned(k.code));
    const std::string want = entry;
    // The reference change re-tunes the stored frequency (0 MHz: to the
    // limit, 68.75 MHz) without a message.
    EXPECT_EQ(out, want);
    const auto wr = commands(16), rd = commands(17);
    for (const auto& e : wr) EXPECT_NE(e.cmd[1], sel | uint32_t(k.code));
    EXPECT_EQ(!wr.empty() || !rd.empty(), k.registers);
  }
}

TEST_F(PmAccess, Type8TimeoutIsReported) {
  open_card(8);
  qor::sim::Faults f;
  f.silent = true;
  card->set_faults(f);
  std::string out;
  int32_t v;
  {
    Stdout cap;
    v = qub_rpb(h.get(), 1, 0x20);
    out = cap.text();
  }
  EXPECT_EQ(uint32_t(v), 0xFFFF9999u);
  EXPECT_NE(out.find("Timeout qub_rpb node=1 addr=00000020\n"), std::string::npos) << out;
  card->set_faults({});
}

TEST_F(PmAccess, DetectionByIdcode) {
  open_card(6, ",NPM=4");
  qor::sim::PmFitDesc d;
  d.sites.push_back({0x1292093, 2, 2});   // HESTRAX: the first read
  d.sites.push_back({0x14250093, 1, 1});  // LENVIK (version nibble 1) of revision 2
  d.sites.push_back({0x0FFFFFFF, 1, 1});  // nothing answers
  d.sites.push_back({0x2E250DD, 10, 10}); // ORVEK
  auto bus = qor::sim::fit_pms(*card, d);
  card->set_jtag_window(0x20040088u, 140); // site 2 select (chain 0x04, class 1) | 0x88
  ASSERT_EQ(h->npm, 4);
  {
    Stdout quiet;
    EXPECT_EQ(getPMsig(h.get()), 0);
  }
  EXPECT_EQ(h->pmtype[0], 2);
  EXPECT_EQ(h->pmtype[1], 6);
  EXPECT_EQ(h->pmrev[1], 2);
  EXPECT_EQ(h->pmtype[2], 0);
  EXPECT_EQ(h->pmtype[3], 10);
  EXPECT_EQ(isPMx(h.get(), 1), 1);
  EXPECT_EQ(isPMx(h.get(), 2), 1);
}

TEST_F(PmAccess, OrvekInSiteTwoIsNoPmx) {
  open_card(6, ",NPM=2");
  qor::sim::PmFitDesc d;
  d.sites.push_back({0x1292093, 2, 2});         // HESTRAX
  d.sites.push_back({0x2E250DD, 10, 10, true}); // ORVEK, asked with Intel instruction codes in site 2
  auto bus = qor::sim::fit_pms(*card, d);
  ASSERT_EQ(h->npm, 2);
  {
    Stdout quiet;
    EXPECT_EQ(getPMsig(h.get()), 0);
  }
  EXPECT_EQ(h->pmtype[0], 2);
  EXPECT_EQ(h->pmtype[1], 10);
  EXPECT_EQ(isPMx(h.get(), 1), 1);
  EXPECT_EQ(isPMx(h.get(), 2), 0);
}

TEST_F(PmAccess, DetectionReadCounts) {
  open_card(6, ",NPM=1");
  qor::sim::PmFitDesc d;
  d.sites.push_back({0x1292093, 2, 2});
  auto bus = qor::sim::fit_pms(*card, d);
  ASSERT_EQ(h->npm, 1);
  bus->jtag->chains.commands = 0;
  getPMsig(h.get());
  const int one = bus->jtag->chains.commands;
  ASSERT_GT(one, 0);
  // An empty site takes four reads and says nothing; NPM above four walks four
  // sites. On a second card: fitting adds chain devices, it never removes them.
  {
    Stdout quiet;
    qub_close(h.get());
    card = &sim.add_card(1, CardDesc::of_type(6, 2));
    ASSERT_EQ(qub_open(h.get(), "DEVNO=1,IOM=NONE,NPM=1", nullptr, 0), 1);
  }
  d.sites[0] = {0x0FFFFFFF, 1, 1};
  bus = qor::sim::fit_pms(*card, d);
  std::string out;
  {
    Stdout cap;
    getPMsig(h.get());
    out = cap.text();
  }
  EXPECT_EQ(bus->jtag->chains.commands, 4 * one);
  EXPECT_EQ(out, "");
  {
    Stdout quiet;
    qub_close(h.get());
    card = &sim.add_card(2, CardDesc::of_type(6, 2));
    ASSERT_EQ(qub_open(h.get(), "DEVNO=2,IOM=NONE,NPM=9", nullptr, 0), 1);
  }
  bus = qor::sim::fit_pms(*card, d);
  bus->jtag->chains.commands = 0;
  getPMsig(h.get());
  EXPECT_EQ(bus->jtag->chains.commands, 16 * one);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h->pmtype[i], 0);
}

TEST_F(PmAccess, IocSignatureQueries) {
  open_card();
  struct {
    const char* sig;
    int muxclk, q, want;
  } cases[] = {
      {"IOWR", 0, 0x200, 0}, {"IOWR", 1, 0x200, 2}, {"IORR", 1, 0x200, 1}, {"IOSR", 1, 0x202, 1}, {"T1SS", 1, 0x400, 1},
      {"IOSS", 1, 0x400, 0}, {"IOSS", 1, 0x101, 0}, {"IOSS", 1, 0x102, 1}, {"IOSS", 1, 0x501, 1}, {"IOSS", 1, 0x602, 1},
      {"T2SS", 1, 0x502, 1}, {"T2SS", 1, 0x601, 1}, {"IISS", 1, 0x300, 0}, {"IOSS", 1, 0x300, 0}, {"T1SS", 1, 0x300, 0},
  };
  // Each case on a card whose memory holds the signature (one card per
  // signature), opened with the port clock source (N 0, I 1): the open
  // leaves the signature unknown ("XXXX"), and the query reads it from the
  // card first.
  std::map<std::string, int> devnos;
  for (const auto& c : cases) {
    auto [at, added] = devnos.emplace(c.sig, int(devnos.size()) + 1);
    if (added) sim.add_card(at->second, qor::test::with_ioc_sig(CardDesc::of_type(6, 2), c.sig));
    qub_close(h.get());
    const std::string config = "DEVNO=" + std::to_string(at->second) + ",IOM=NONE,MUXCLK=" + (c.muxclk ? "I" : "N");
    {
      Stdout quiet;
      ASSERT_EQ(qub_open(h.get(), config.c_str(), nullptr, 0), 1) << config;
    }
    ASSERT_EQ(int(h->muxclk), c.muxclk) << config;
    ASSERT_EQ(std::string(h->ioccode, 4), "XXXX");
    EXPECT_EQ(getIOCsig(h.get(), c.q), c.want) << c.sig << " " << std::hex << c.q;
    EXPECT_EQ(std::string(h->ioccode, 4), c.sig);
  }
}

} // namespace
