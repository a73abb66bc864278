// The key dispatch on simulated cards: keys set and read back, the
// streaming index keys, the register ranges, the lock, the card keys, the
// TABLE text and the register names, and the bounds of every write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bus/pmident.h"
#include "card/open/open_fixture.h"
#include "datapath/dmaaddr.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/pm/pmsim.h"
#include "platform/sim/pm/tunersim.h"
#include "platform/sim/sysmon.h"
#include "tune/tuners/tuners.h"
#include "support/capture.h"
#include "support/node_watch.h"

using opentest::SimTest;
using Stdout = qor::test::Capture;
using qor::sim::CardDesc;
namespace blk = qor::datapath;

namespace {

class KeysTest : public SimTest {
protected:
  void open_card(const CardDesc& d, const char* cfg = nullptr) {
    card = &sim.add_card(next_, d);
    std::string c = cfg ? cfg : "DEVNO=" + std::to_string(next_) + ",IOM=NONE";
    ++next_;
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), c.c_str(), nullptr, 0), 1);
  }
  int next_ = 0;
  // Channel 1 as a stream port on port 1.
  void stream_channel() {
    h->dmac[0][blk::Type] = blk::PT_STREAM;
    h->dmac[0][blk::Port] = 1;
  }
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }

  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
};

// Keys that take a value and give it back, with the transforms between.
void round_trip(QUBSTRUCT* h, const std::string& what) {
  struct L {
    int dmac, key;
    int32_t set, want;
  } longs[] = {
      {1, KEY_RATE, 1000000, 1000000},
      {1, KEY_DEC, 4, 4},
      {1, KEY_FEED, 0x123, 0x123},
      {1, KEY_CHAN, 3, 3},
      {1, KEY_PKTLEN, 512, 512},
      {1, KEY_BIT, 2, 15},
      {1, KEY_BIT, 0, 0},
      {1, KEY_BIT, 1, 1},
      {1, KEY_BIT, 4, 4},
      {1, KEY_TODO, 7, 7},
      {1, KEY_CHNS, 8, 8},
      {0, KEY_TCMODE, 3, 3},
      {0, KEY_TIMEOUT, 5, 5},
      {0, KEY_MBITS, 16, 16},
      {0, KEY_PMINDEX, 2, 2},
      {0, KEY_NVME, 5, 5},
      {0, KEY_NIOP, 0, 0},
      {1, KEY_NFGAIN, 12, 12},
      {0, KEY_AFIFO, 0x1234, 0x1234},
      {1, KEY_IOC + 0x10, 0x5A, 0x5A},
      {0, KEY_BREAK, 9, 9},
      {1, KEY_CHAN, 0, 0},
  };
  for (const L& c : longs) {
    // RATE answers with the port clock's result (0: nothing to program on a stream port).
    ASSERT_GE(qub_setkeyl(h, c.dmac, c.key, c.set), 0) << what << " set " << qub_key2name(h, c.key);
    EXPECT_EQ(qub_getkeyl(h, c.dmac, c.key), c.want) << what << " " << qub_key2name(h, c.key);
  }
  // FREQ is kept as the Fcyn word: 0.25 of the rate is 0x20000000.
  ASSERT_EQ(qub_setkeyd(h, 1, KEY_FREQ, 0.25), 1);
  EXPECT_EQ(h->dmac[0][blk::Fcyn], 0x20000000) << what;
  EXPECT_EQ(qub_getkeyd(h, 1, KEY_FREQ), 0.25) << what;
  struct D {
    int dmac, key;
    double v;
  } dbls[] = {{1, KEY_DFREQ, 12.5}, {1, KEY_ATCCALIB, 0.001}, {0, KEY_RATIO, 1.5}};
  for (const D& c : dbls) {
    ASSERT_EQ(qub_setkeyd(h, c.dmac, c.key, c.v), 1) << what;
    EXPECT_EQ(qub_getkeyd(h, c.dmac, c.key), c.v) << what << " " << qub_key2name(h, c.key);
  }
  // CHNS on DMAC 1 is kept doubled.
  EXPECT_EQ(h->chns, 16) << what;
}

TEST_F(KeysTest, SetAndReadBackOnEveryCardSeries) {
  for (int type : {4, 5}) {
    SCOPED_TRACE(type);
    h = fresh();
    open_card(CardDesc::of_type(type, 2));
    stream_channel();
    Stdout quiet;
    round_trip(h.get(), "type " + std::to_string(type));
    qub_close(h.get());
  }
}

TEST_F(KeysTest, FramedDecimationReadsAsTheFrameWord) {
  open_card(CardDesc::of_type(5, 2));
  stream_channel();
  h->dmac[0][blk::Bits] = 16;
  Stdout quiet;
  ASSERT_EQ(qub_setkeyl(h.get(), 1, KEY_FRAME, 1024), 1);
  ASSERT_EQ(qub_setkeyl(h.get(), 1, KEY_FRAMEDEC, 4), 1);
  // 1024 samples of 2 bytes in 64-byte units, decimation in the high half.
  EXPECT_EQ(qub_getkeyl(h.get(), 1, KEY_FRAME), (4 << 16) | (2048 / 64));
}

TEST_F(KeysTest, KeysThatCannotBeSetOrRead) {
  open_card(CardDesc::of_type(5, 2));
  Stdout quiet;
  for (int key : std::initializer_list<int>{KEY_FLAG, KEY_MCFG, KEY_ACTIVE, KEY_NODMA, KEY_SYSMON, KEY_MCORES, 49, 50,
                                            500, KEY_TYPE, KEY_DEVNO, KEY_PCIBUS, 409, 4095})
    EXPECT_EQ(qub_setkeyl(h.get(), 0, key, 1), -1) << key;
  int32_t v = 77;
  for (int key : std::initializer_list<int>{KEY_TCOFF, KEY_SWAP, KEY_DELAY, KEY_FRAMEDEC, KEY_INBYTE, KEY_INBYTE64,
                                            KEY_NYBW, KEY_IPADDR, KEY_VERBOSE, KEY_TPOE, KEY_VCTL, 49, 381, 4095}) {
    EXPECT_EQ(qub_getkey(h.get(), 0, key, &v, 4), -1) << key;
    EXPECT_EQ(v, 77) << key;
  }
  // The setter refuses 16384; the reader reads module register 8192.
  Stdout cap;
  EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_APP, 1), 1);
  EXPECT_NE(cap.text().find("Key APP not implemented yet\n"), std::string::npos);
}

TEST_F(KeysTest, DmacZeroIsPortOneSideOne) {
  open_card(CardDesc::of_type(4, 2));
  h->pindex = 0;
  Stdout quiet;
  sim.clear_trace();
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_IOC + 0x10, 1), 1);
  auto c = commands(14);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].cmd[1], 0x50u); // port 1: odd side
}

TEST_F(KeysTest, StreamingIndexNeedsNoLock) {
  open_card(CardDesc::of_type(4, 2));
  ASSERT_EQ(h->hshift, 2);
  // No call of the library maps a host buffer at a chosen address on the
  // simulated card: the channel's host address is written here.
  h->dmac[2][blk::Haddr] = 0x10000;
  int before = seam.semops.load();
  sim.clear_trace();
  int32_t v = 4096;
  EXPECT_EQ(qub_setkey(h.get(), 3, KEY_INBYTE, &v, 4), 0);
  EXPECT_EQ(h->dmac[2][blk::Hind], 0x10000 + 1024);
  EXPECT_EQ(seam.semops.load(), before);
  // Series-4 card: base 2 is 0x800000, its bridge view 0x900000, index
  // registers from 0x900020; channel 3 is the third, byte offset 0x2400088,
  // of which the driver takes the low 12 bits: 0x088.
  ASSERT_EQ(h->cbase2, 0x800000u);
  bool wrote = false;
  for (const auto& e : sim.requests())
    if (e.function == 2 && uint32_t(e.offset) == 0x088u) wrote = true;
  EXPECT_TRUE(wrote);
  // Key 60 counts in 64-byte units.
  v = 64;
  EXPECT_EQ(qub_setkey(h.get(), 3, KEY_INBYTE64, &v, 4), 0);
  EXPECT_EQ(h->dmac[2][blk::Hind], 0x10000 + 1024);
}

// The index register holds the whole host position, not its low 12 bits:
// host address 0x12345000 plus 4096 bytes at page shift 2 is 0x12345400, in
// the register at byte 0x088 of the bridge for the third channel.
TEST_F(KeysTest, StreamingIndexWritesTheWholePosition) {
  for (int type : {3, 5, 7}) {
    open_card(CardDesc::of_type(type, 2));
    const int shift = h->hshift;
    // No call of the library maps a host buffer at a chosen address on the
    // simulated card: the channel's host address is written here.
    h->dmac[2][blk::Haddr] = 0x12345000;
    int32_t v = 0x400 << shift;
    EXPECT_EQ(qub_setkey(h.get(), 3, KEY_INBYTE, &v, 4), 0) << type;
    EXPECT_EQ(card->reg_read(0x088), 0x12345400u) << "card type " << type;
    v = (0x800 << shift) / 64;
    EXPECT_EQ(qub_setkey(h.get(), 3, KEY_INBYTE64, &v, 4), 0) << type;
    EXPECT_EQ(card->reg_read(0x088), 0x12345800u) << "card type " << type;
    Stdout quiet;
    qub_close(h.get());
  }
}

TEST_F(KeysTest, LockIsTakenOnceForADispatch) {
  open_card(CardDesc::of_type(4, 2));
  stream_channel();
  Stdout quiet;
  int32_t v = 0;
  int before = seam.semops.load();
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_STATE, &v, 4), 1);
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_DRIVER, &v, 4), 1);
  EXPECT_EQ(seam.semops.load(), before); // lock-free keys
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_TYPE, &v, 4), 1);
  EXPECT_EQ(seam.semops.load(), before + 2); // lock and unlock
  char table[64] = "{RATE=100,DEC=2,FEED=1}";
  before = seam.semops.load();
  EXPECT_GT(qub_setkey(h.get(), 1, KEY_TABLE, table, int(sizeof table)), 0);
  EXPECT_EQ(seam.semops.load(), before + 2); // nested key calls reuse it
  EXPECT_EQ(h->lcount, 0);
}

TEST_F(KeysTest, IocRegistersByPortSide) {
  open_card(CardDesc::of_type(4, 2));
  h->dmac[1][blk::Port] = 2;
  Stdout quiet;
  struct Case {
    int bytes;
    uint32_t len;
  } cases[] = {{8, 4}, {-1, 1}, {2, 2}, {4, 4}};
  for (const Case& c : cases) {
    sim.clear_trace();
    int32_t v[2] = {0x33, 0};
    ASSERT_EQ(qub_setkey(h.get(), 2, KEY_IOC + 0x10, v, c.bytes), 1);
    auto cmd = commands(14);
    ASSERT_EQ(cmd.size(), 1u);
    EXPECT_EQ(cmd[0].cmd[1], 0x90u);
    EXPECT_EQ(cmd[0].cmd[3], c.len) << c.bytes;
  }
}

TEST_F(KeysTest, EngineWordsCarryTheTag) {
  open_card(CardDesc::of_type(5, 2));
  Stdout quiet;
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_NVME, 5), 1);
  EXPECT_EQ(card->peek(0x94), 0x5A700005u);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_NVME, -1), 1);
  EXPECT_EQ(card->peek(0x94), 0xFFFFFFFFu);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_NIOP, 4), 1);
  EXPECT_EQ(card->peek(0x98), 0x5A700004u);
}

TEST_F(KeysTest, PciLinkChanges) {
  open_card(CardDesc::pcie_card(7, 1, 1, 4));
  ASSERT_EQ(h->busclock, 250);
  ASSERT_EQ(h->buswidth, 4);
  {
    Stdout cap;
    EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_PCIGEN, 3), 1);
    EXPECT_NE(cap.text().find("Illegal PCIe bus rate=750\n"), std::string::npos);
  }
  EXPECT_EQ(h->busclock, 250); // a refused rate leaves the clock
  {
    Stdout cap;
    EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_PCILANES, 3), 1);
    EXPECT_NE(cap.text().find("Illegal PCIe bus width=3\n"), std::string::npos);
  }
  EXPECT_EQ(h->buswidth, 4);
  {
    Stdout cap;
    EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_PCIGEN, 2), 1);
    EXPECT_NE(cap.text().find("PCIe directed change pbr=500 pbw=4 pl_ctrl=0x3b\n"), std::string::npos);
  }
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_PCIGEN), 2);
  Stdout quiet;
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_PCILANES), 4);
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_PCIBW), 2000);
}

TEST_F(KeysTest, HungChannelIsReportedAndCounted) {
  open_card(CardDesc::of_type(4, 2));
  const uint32_t b = h->cbase | 0x7000u; // channel 1
  card->set_mem(h->cbase | 0x7F80u, b);
  card->set_mem(b + 0x1C, 0x5000);
  card->set_mem(0x5000, 42);
  card->set_mem(b + 10, 1);
  card->set_mem(b + 2, 0x100);
  Stdout cap;
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_HUNG), 1);
  EXPECT_NE(cap.text().find("Channel 1 appears hung\n"), std::string::npos);
}

TEST_F(KeysTest, TemperatureOfTheSystemMonitor) {
  struct Case {
    double temp;
    bool silent;
    double want;
  } cases[] = {{-5.0, false, 0.0}, {40.0, false, 40.0}, {120.0, false, -3.0}, {40.0, true, -1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    h = fresh();
    open_card(CardDesc::pcie_card(8, 1, 2, 4));
    auto mon = qor::sim::fit_sysmon(*card, {c.temp, 8, false, c.silent});
    // The monitor's JTAG access for readings the command path does not take.
    qor::sim::JtagDevice dev;
    dev.irlen = 6; // family-8 main FPGA
    dev.extra = [mon](uint32_t ir, uint32_t in) { return qor::sim::sysmon_jtag(*mon, ir, in); };
    uint32_t chain = (getJTAGsel(h.get(), 0) >> 16) & 0x1FFF;
    auto jt = qor::sim::fit_jtag(*card, {{{chain, dev}}, {}});
    Stdout quiet;
    EXPECT_NEAR(qub_getkeyd(h.get(), 0, KEY_TEMP), c.want, 0.05);
    qub_close(h.get());
  }
}

TEST_F(KeysTest, TableTextIsRewritten) {
  open_card(CardDesc::of_type(4, 2));
  stream_channel();
  Stdout cap;
  ASSERT_GE(qub_setkeyl(h.get(), 1, KEY_RATE, 2500), 0);
  ASSERT_EQ(qub_setkeyd(h.get(), 1, KEY_FREQ, 0.125), 1);
  char t[64] = "{RATE,FREQ}";
  EXPECT_EQ(qub_getkeyt(h.get(), 1, t, int(sizeof t) - 1), 25);
  EXPECT_STREQ(t, "{RATE=2500,FREQ=0.125000}");
  char s[] = "RATE=1000000";
  EXPECT_EQ(qub_setkeyt(h.get(), 1, s), 12);
  EXPECT_STREQ(s, "{RATE=100000");
  EXPECT_EQ(qub_getkeyl(h.get(), 1, KEY_RATE), 1000000);
  char x[32] = "{XYZ=1,DEC=3}";
  EXPECT_GT(qub_setkeyt(h.get(), 1, x), 0);
  EXPECT_STREQ(x, "{DEC=3}");
  EXPECT_NE(cap.text().find("Unknown table key name=XYZ\n"), std::string::npos);
  char e[8] = "{}";
  EXPECT_EQ(qub_getkeyt(h.get(), 1, e, 7), 2);
  EXPECT_STREQ(e, "{}");
}

TEST_F(KeysTest, TableItemsBeyondTheirSizesAreRefused) {
  open_card(CardDesc::of_type(4, 2));
  stream_channel();
  std::string longname(60, 'A');
  std::string text = "{" + longname + "=1,DEC=5}";
  Stdout cap;
  ASSERT_GT(qub_setkeyt(h.get(), 1, text.data()), 0);
  EXPECT_EQ(text.substr(0, 7), "{DEC=5}");
  // A reading buffer holds max + 1 bytes: nothing beyond.
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  std::memcpy(buf, "{RATE,DEC}", 11);
  int n = qub_getkey(h.get(), 1, KEY_TABLE, buf, 12);
  EXPECT_EQ(n, 11);
  EXPECT_EQ(std::string(buf), "{RATE=0,DEC");
  EXPECT_EQ(buf[12], '#');
}

TEST_F(KeysTest, RegisterNames) {
  open_card(CardDesc::of_type(5, 2));
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"IMB1", 0x70},
      {"imb1", 0x70},
      {"0x400+8", 0x20000408},
      {"MODE1", 0x30000001},
      {"IOCDIV", 0x60000020},
      {"AMCSR", 0x20800012},
      {"AMCSR+4", 0x20800016},
      {"XYZ", -1},
      {"TPERIOD", 0x30000007},
      {"ABCDEFGHI", -1},
      {"", -1},
      // A number is a number of any length; only table names are bounded.
      {"0x4079FE", 0x204079FE},
      {"0x4079FE+4", 0x20407A02},
      {"12345678", 0x20BC614E},
      {"0x12345678-8", 0x32345670},
      {"0x123456789", -1},
      {"0x12G", -1},
  };
  Stdout quiet;
  for (const Case& c : cases) EXPECT_EQ(qub_name2offset(h.get(), c.text), c.want) << c.text;
  QUBSTRUCT s4{};
  s4.cbase2 = 0x800000;
  EXPECT_EQ(qub_name2offset(&s4, "AMCSR"), int32_t(0x20000000 + 0x800000 + 0x100000 + 0x12));
}

TEST_F(KeysTest, EyeScanNeedsAFamilyCode) {
  open_card(CardDesc::of_type(5, 2));
  uint16_t w[8] = {0x0201};
  {
    Stdout cap;
    EXPECT_EQ(qub_getkey(h.get(), 0, KEY_EYESCAN, w, 16), -1);
    EXPECT_EQ(cap.text(), "PCIe Eye Scan only supported on QUB7+ cards\n");
  }
  qub_close(h.get());
  h = fresh();
  // A module below the K7/K8 families (LENVIK, type 6, the highest below 8).
  open_card(CardDesc::pcie_card(8, 1, 2, 4), "DEVNO=1,IOM=NONE,MPM=1,PM1=LENVIK");
  ASSERT_EQ(h->pmtype[0], 6);
  Stdout cap;
  EXPECT_EQ(qub_getkey(h.get(), 1, KEY_EYESCAN, w, 16), 1);
  EXPECT_EQ(cap.text(), "EYEScan port=11 only supported on K7/K8 devices\n");
  EXPECT_EQ(w[0], 0x0201);
}

TEST_F(KeysTest, WritesStayInsideTheCallersBytes) {
  open_card(CardDesc::of_type(5, 2));
  Stdout quiet;
  // Texts and two-word keys cut to the byte count.
  for (int key : {KEY_CONFIG, KEY_NAME}) {
    char b[16];
    std::memset(b, '#', sizeof b);
    qub_getkey(h.get(), 5, key, b, 6);
    EXPECT_EQ(std::string(b + 6, 10), std::string(10, '#')) << key;
  }
  for (int key : {KEY_CUID, KEY_EVCNT, KEY_RTCLK, KEY_FPGADSG}) {
    unsigned char b[12];
    std::memset(b, 0xEE, sizeof b);
    qub_getkey(h.get(), 0, key, b, 4);
    for (int i = 4; i < 12; ++i) EXPECT_EQ(b[i], 0xEE) << key;
  }
  // CRC32 of fewer than 4 bytes is 0, in those bytes only.
  unsigned char c[8] = {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_CRC32, c, 3), 1);
  EXPECT_EQ(c[0] | c[1] | c[2], 0);
  EXPECT_EQ(c[3], 0xEE);
  // A long integer read with n bytes writes n.
  unsigned char d[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  qub_getkey(h.get(), 0, KEY_TYPE, d, 1);
  EXPECT_EQ(d[0], 5);
  EXPECT_EQ(d[1], 0xEE);
  // Short values of array keys are refused.
  double two[2] = {0, 0};
  EXPECT_EQ(qub_setkey(h.get(), 0, KEY_RFAIS, two, 16), -1);
  EXPECT_EQ(qub_setkey(h.get(), 0, KEY_IPCFG, two, 4), -1);
  EXPECT_EQ(qub_setkey(h.get(), 0, KEY_DMACHK, two, 16), -1);
}

TEST_F(KeysTest, TraceReadWithoutABufferIsRefused) {
  open_card(CardDesc::of_type(5, 2));
  Stdout quiet;
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_TRACE, nullptr, 64), -1);
}

TEST_F(KeysTest, ChannelsAndApplicationBlocks) {
  open_card(CardDesc::of_type(5, 2));
  Stdout cap;
  int32_t v = 1;
  // A channel beyond 76 is an illegal key.
  EXPECT_EQ(qub_setkey(h.get(), 77, KEY_RATE, &v, 4), -1);
  EXPECT_EQ(qub_getkey(h.get(), 1000, KEY_RATE, &v, 4), -1);
  // An Appp word naming no slot: no application block.
  h->dmac[0][blk::Appp] = int32_t(h->cbase | 0x7900u) + 16 * 14;
  EXPECT_EQ(qub_setkeyl(h.get(), 1, 301, 5), 1);
  EXPECT_NE(cap.text().find("No APP for DMA chan#1\n"), std::string::npos);
  // Slot 2: Arg2 and the words after the block.
  h->dmac[0][blk::Appp] = int32_t(h->cbase | 0x7900u) + 16 * 2;
  EXPECT_EQ(qub_setkeyl(h.get(), 1, 301, 0x55), 1);
  EXPECT_EQ(h->appb[2][9], 0x55);
  EXPECT_EQ(qub_getkeyl(h.get(), 1, 301), 0x55);
  EXPECT_EQ(qub_setkeyl(h.get(), 1, 309, 0x66), 1);
  EXPECT_EQ(h->appb[3][1], 0x66);
  // The last slot has nothing after it.
  h->dmac[0][blk::Appp] = int32_t(h->cbase | 0x7900u) + 16 * 13;
  EXPECT_EQ(qub_setkeyl(h.get(), 1, 308, 1), -1);
  EXPECT_EQ(qub_setkeyl(h.get(), 1, 307, 1), 1);
  // PM sites outside 1-4 are absent.
  EXPECT_EQ(qub_getkeyl(h.get(), -5, KEY_PMTYPE), 0);
  EXPECT_EQ(qub_getkeyd(h.get(), 15, KEY_TEMP), -1.0);
}

TEST_F(KeysTest, UserRegistersThroughJtag) {
  open_card(CardDesc::pcie_card(8, 1, 2, 4));
  qor::sim::JtagDevice dev;
  dev.idcode = 0x13631093;
  dev.irlen = 6; // family-8 main FPGA
  uint32_t chain = (getJTAGsel(h.get(), 0) >> 16) & 0x1FFF;
  auto jt = qor::sim::fit_jtag(*card, {{{chain, dev}}, {}});
  Stdout quiet;
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_USER1, 0x12345678), 1);
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_USER1), 0x12345678);
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_IDCODE), 0x13631093);
}

TEST_F(KeysTest, HardwareRevisionNeedsTheFactoryCode) {
  open_card(CardDesc::pcie_card(7, 1, 2, 4), "DEVNO=0,IOM=NONE");
  {
    Stdout cap;
    EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_HWREV, 3), 1);
    EXPECT_EQ(cap.text(), "HW Revision can only be changed at the QOR factory\n");
  }
  qub_close(h.get());
  h = fresh();
  {
    Stdout quiet;
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,FACTORY=0x5D3", nullptr, 0), 1);
  }
  sim.clear_trace();
  Stdout cap;
  EXPECT_EQ(qub_setkeyl(h.get(), 0, KEY_HWREV, 3), 1);
  // The revision word goes to the controller's I2C master: 4 bytes at 0xA00078.
  auto sent = commands(22);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd[1], 0xA00078u);
  EXPECT_EQ(sent[0].cmd[2], 3u);
  EXPECT_EQ(sent[0].cmd[3], 4u);
}

} // namespace

namespace {

// A processor module in site 1 (HESTRAX) with its bus node, whose messages
// are recorded: header words and payload size.
struct RecordedPm {
  std::shared_ptr<qor::sim::PmBus> bus;
  std::vector<std::array<uint32_t, 3>> msgs; // hdr[0], hdr[1], payload words
};

// The handle was opened with the module named (kOnePm).
std::shared_ptr<RecordedPm> record_pm(qor::sim::Card& card, QUBSTRUCT* h) {
  auto r = std::make_shared<RecordedPm>();
  EXPECT_EQ(h->npm, 1);
  EXPECT_EQ(h->pmtype[0], 2);
  qor::sim::PmFitDesc d;
  d.sites.push_back({0x1292093, 2, 2});
  r->bus = qor::sim::fit_pms(card, d);
  RecordedPm* rp = r.get();
  qor::test::watch_node(r->bus->jtag->nodes.at(qor::sim::pm_chain_code(2, 0)), [rp](const qor::sim::NodeRequest& q) {
    rp->msgs.push_back({q.hdr[0], q.hdr[1], uint32_t(q.payload.size())});
  });
  return r;
}

// A series-4 card given one PM site with a HESTRAX (card 0 of the test).
constexpr const char* kOnePm = "DEVNO=0,IOM=NONE,MPM=1,PM1=HESTRAX";

TEST_F(KeysTest, LongCoreWriteGoesInChunksToOneAddress) {
  open_card(CardDesc::of_type(4, 2), kOnePm);
  auto pm = record_pm(*card, h.get());
  // Port 13: core 3 of PM 1, window 0x40000000; register 0x10.
  std::vector<int32_t> words(150);
  for (size_t i = 0; i < words.size(); ++i) words[i] = int32_t(i + 1);
  Stdout quiet;
  EXPECT_EQ(qub_setkey(h.get(), -13, KEY_CORE + 0x10, words.data(), 600), 1);
  ASSERT_EQ(pm->msgs.size(), 3u);
  const uint32_t sizes[] = {64, 64, 22};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pm->msgs[i][1], 0x40000010u) << i;
    EXPECT_EQ(pm->msgs[i][2], sizes[i]) << i;
  }
  // One word is one bus write, to the same register.
  pm->msgs.clear();
  EXPECT_EQ(qub_setkeyl(h.get(), -13, KEY_CORE + 0x10, 0x55), 1);
  EXPECT_EQ(pm->bus->space(qor::sim::pm_chain_code(2, 0))[0x40000010], 0x55u);
  EXPECT_EQ(qub_getkeyl(h.get(), -13, KEY_CORE + 0x10), 0x55);
}

TEST_F(KeysTest, TemperatureOfAProcessorModule) {
  // A LENVIK in site 1 (of a series-4 card given one PM site) whose FPGA's
  // system monitor reads 45.5 degrees.
  open_card(CardDesc::of_type(4, 2), "DEVNO=0,IOM=NONE,MPM=1,PM1=LENVIK");
  ASSERT_EQ(h->npm, 1);
  ASSERT_EQ(h->pmtype[0], 6);
  auto mon = std::make_shared<qor::sim::Sysmon>(qor::sim::SysmonDesc{45.5, 0, false, false});
  qor::sim::JtagDevice dev;
  dev.irlen = 10;
  dev.extra = [mon](uint32_t ir, uint32_t in) { return qor::sim::sysmon_jtag(*mon, ir, in); };
  // The monitor's instruction goes to the site's chain with 0x20 added.
  qor::sim::fit_jtag(*card, {{{qor::sim::pm_chain_code(6, 0) | 0x20, dev}}, {}});
  Stdout quiet;
  EXPECT_NEAR(qub_getkeyd(h.get(), -11, KEY_TEMP), 45.5, 0.01);
  EXPECT_EQ(ptemp(h.get(), 11), 45);
  // A site without a PM of a monitored type has no reading.
  qub_close(h.get());
  h = fresh();
  open_card(CardDesc::of_type(4, 2), "DEVNO=1,IOM=NONE,MPM=1,PM1=HESTRAX");
  ASSERT_EQ(h->pmtype[0], 2);
  qor::sim::fit_jtag(*card, {{{qor::sim::pm_chain_code(6, 0) | 0x20, dev}}, {}}); // the monitor is there all the same
  EXPECT_EQ(qub_getkeyd(h.get(), -11, KEY_TEMP), -1.0);
}

} // namespace

namespace {

// PMINDEX is the PM selection byte, the one the boot and the loaders read:
// selecting the second processor module makes PMTYPE (which reads the type
// of the selected site) give that module's type.
TEST_F(KeysTest, PmIndexIsThePmSelection) {
  open_card(CardDesc::of_type(4, 2));
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_PMINDEX, 2), 1);
  EXPECT_EQ(h->pmsel, 2);
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_PMINDEX), 2);
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_PMTYPE), h->pmtype[1]);
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_PMINDEX, 1), 1);
  EXPECT_EQ(h->pmsel, 1);
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_PMINDEX), 1);
}

} // namespace

namespace {

// A module's key list is tbl/iom<model>.tbl under the installation root
// (the card without modules: tbl/iomnone.tbl): a key listed bare reads 1,
// with a value the value, absent -1; no KEYS list -2, no file -3.
TEST_F(KeysTest, ModuleKeyList) {
  namespace fs = std::filesystem;
  open_card(CardDesc::of_type(4, 2));
  const fs::path root = fs::temp_directory_path() / ("qub_keylist_" + std::to_string(::getpid()));
  fs::create_directories(root / "tbl" / "iom");
  const char* old = std::getenv("QORROOT");
  const std::string saved = old ? old : "";
  ::setenv("QORROOT", (root.string() + "/").c_str(), 1);
  // The list only where a folder tbl/iom would hold it: not the module's list.
  std::ofstream(root / "tbl" / "iom" / "none.tbl") << "KEYS=(GAIN)";
  EXPECT_EQ(qub_getkeyv(h.get(), 1, KEY_GAIN), -3);
  std::ofstream(root / "tbl" / "iomnone.tbl") << "KEYS=(GAIN,RATE=5)";
  EXPECT_EQ(qub_getkeyv(h.get(), 1, KEY_GAIN), 1);
  EXPECT_EQ(qub_getkeyv(h.get(), 2, KEY_RATE), 5);
  EXPECT_EQ(qub_getkeyv(h.get(), 1, KEY_FREQ), -1);
  std::ofstream(root / "tbl" / "iomnone.tbl") << "MODE=1";
  EXPECT_EQ(qub_getkeyv(h.get(), 1, KEY_GAIN), -2);
  if (old) ::setenv("QORROOT", saved.c_str(), 1);
  else ::unsetenv("QORROOT");
  fs::remove_all(root);
}

} // namespace

namespace {

// What a call prints on standard output.
template <class Fn> std::string printed(Fn fn) {
  Stdout cap;
  fn();
  return cap.text();
}

// FREQ beyond what the channel's frequency word holds, or not a number, is
// refused with a message and leaves the frequency as it was.
TEST_F(KeysTest, FreqOutOfRangeIsRefused) {
  open_card(CardDesc::of_type(4, 2));
  stream_channel();
  ASSERT_EQ(qub_setkeyd(h.get(), 1, KEY_FREQ, 0.25), 1);
  for (double f : {5e9, std::nan(""), -1e300, 1e300}) {
    int r = 0;
    const std::string out = printed([&] { r = qub_setkeyd(h.get(), 1, KEY_FREQ, f); });
    EXPECT_EQ(r, -1) << f;
    EXPECT_NE(out.find("FREQ"), std::string::npos) << out;
    EXPECT_EQ(qub_getkeyd(h.get(), 1, KEY_FREQ), 0.25) << f;
  }
}

// TABLE numbers that the key's type cannot hold are refused with a message
// and set nothing; the multiplier letter is the one right after the number.
TEST_F(KeysTest, TableNumbersOutsideTheirTypeAreRefused) {
  open_card(CardDesc::of_type(4, 2));
  stream_channel();
  ASSERT_EQ(qub_setkeyl(h.get(), 1, KEY_GAIN, 7), 1);
  struct Case {
    const char* table;
    int32_t gain; // GAIN afterwards
    bool refused;
  } cases[] = {
      {"{GAIN=3G}", 7, true},                                          // 3 x 2^30 is beyond 32 bits
      {"{GAIN=1e300}", 7, true},  {"{GAIN=2K}", 2048, false},          // the letter after the number
      {"{GAIN=1K5}", 2048, true},                                      // a letter, then more: no number
      {"{GAIN=12}", 12, false},   {"{CORE=1e300,L:GAIN=5}", 12, true}, // no core: the card's GAIN stays
  };
  for (const Case& c : cases) {
    std::string text = c.table;
    const std::string out = printed([&] { qub_setkeyt(h.get(), 1, text.data()); });
    EXPECT_EQ(qub_getkeyl(h.get(), 1, KEY_GAIN), c.gain) << c.table;
    EXPECT_EQ(out.find("Err: table value") != std::string::npos, c.refused) << c.table << ": " << out;
  }
}

} // namespace

namespace {

// TINC of FPGA tuner cores is 2 whatever the chips per channel: two cores
// in two banks (NBANK=2) give 4 tuners, a quarter of them 1, CPC 2.
TEST_F(KeysTest, TincOfFpgaTunerCores) {
  const std::string cfg = "DEVNO=" + std::to_string(next_) + ",IOM=NONE,NBANK=2";
  open_card(CardDesc::of_type(6, 2), cfg.c_str());
  qor::sim::TunerCoreDesc core;
  core.clock_mhz = 250;
  qor::sim::fit_card_tuner_core(*card, 0x10000000, core);
  qor::sim::fit_card_tuner_core(*card, 0x20000000, core);
  set_tcfg(h.get(), 0, 0, 0x10000000);
  {
    Stdout quiet;
    ASSERT_GE(qub_tuner_config(h.get()), 0);
  }
  ASSERT_EQ(h->tkind, 4);
  ASSERT_EQ(h->ntuners, 4);
  ASSERT_EQ(h->cpc, 2);
  EXPECT_EQ(qub_getkeyl(h.get(), 0, KEY_TINC), 2);
}

} // namespace
