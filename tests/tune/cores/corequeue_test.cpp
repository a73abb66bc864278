// The command queue of a hardware core replayed into a simulated core on
// processor module 1 (core 3, port 13), the system-register paths, the run
// bit of a core channel, core registers by number, waveform gains, the
// library-hosted core of a CORE=(...) value and the core handle.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "boot/fw_fixture.h"
#include "hw/blocks.h"
#include "platform/sim/pm/coresim.h"
#include "platform/sim/pm/pmsim.h"
#include "pm/coremodel/testcore.h"
#include "tune/cores/cores.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using pmtest::Writes;
using qor::test::Capture;
using qor::test::captured;

namespace {

constexpr int kPort = 13; // PM 1, core 3

// Fixture with one processor module whose core window 3 holds a simulated core. The HW_ loaders
// append command words to the queue in z, and HW_push replays them by stage; the tests compare
// core->writes, which keeps offset and value in order of arrival.
class CoreQueue : public pmtest::PmCard {
protected:
  void SetUp() override { open(6, desc()); }
  // Derived fixtures change the simulated core by overriding this. It is called from SetUp, not
  // from a constructor, so the override takes effect.
  virtual qor::sim::CoreSimDesc desc() const { return {}; }
  void open(int type, const qor::sim::CoreSimDesc& d, const std::string& extra = "", int devno = 0) {
    open_with_pms({{0x1292093, 2, 2}}, extra, type, devno);
    if (HasFatalFailure()) return;
    core = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(2, 0), 3, d);
    // The port reaches the queue code through the card handle, as the negated number -13; z itself
    // holds no port here.
    h->dmaci = -kPort;
    z.card = h.get();
    // With mode 5 the HW_ calls reach the card; with mode 4 the core is local and they do not.
    z.mode = 5;
  }
  // The library allocates z.queue on first use and this fixture owns it. Freeing is harmless for
  // tests that queued nothing, since z starts zeroed and the pointer is still null.
  void TearDown() override {
    std::free(z.queue);
    PmCard::TearDown();
  }
  // Queues words between a stage-5 begin and the given stage.
  void push(const std::vector<uint32_t>& words, int stage) {
    // Stage 5 starts a new queue. The record of writes is cleared only after that and after the
    // queueing, so a test sees just what the replay of the final stage wrote.
    HW_push(&z, 5);
    for (uint32_t w : words) HW_putWord(&z, int32_t(w));
    core->writes.clear();
    HW_push(&z, stage);
  }
  std::shared_ptr<qor::sim::SimCore> core;
  ZIDA z{};
};

// Three patterns that differ from each other and from the command words, which start with A, so a
// word in the wrong place shows up.
constexpr uint32_t kX = 0x11111111, kY = 0x22222222, kZ = 0x33333333;

TEST_F(CoreQueue, LoadAndRunReplaysATableAndStartsTheCore) {
  // 0xA5000002 opens a level of 2 entries and each 0xA1000001 announces one data word. An entry at
  // top-level position p goes to 0x100 + 4p, with the access form in the low two bits: 2 for a
  // word, so positions 0 and 1 give 0x102 and 0x106. The size goes to 0x064, the pointer to 0x001,
  // and the run bit comes last, once the table is complete.
  push({0xA5000002, 0xA1000001, kX, 0xA1000001, kY}, 3);
  const Writes want = {{0, 0x800000}, {0, 0x800000}, {0, 0x800000}, {0, 0x800000}, {0, 0x400000},
                       {0x064, 2},    {0x001, 0},    {0x102, kX},   {0x106, kY},   {0, 1}};
  EXPECT_EQ(core->writes, want);
  EXPECT_EQ(core->table.data.at(0), kX);
  EXPECT_EQ(core->table.data.at(1), kY);
  int32_t v = 0;
  EXPECT_EQ(HW_unloadInt(&z, 1, &v), int32_t(kY));
  EXPECT_EQ(uint32_t(v), kY);
  int64_t w = 0;
  HW_unloadInt8(&z, 0, &w);
  // A 64-bit read joins two neighbouring positions, the lower one as the low half: kX at 0 and kY
  // at 1 give 0x2222222211111111.
  EXPECT_EQ(uint64_t(w), uint64_t(kY) << 32 | kX);
  // Stop: the run bit off.
  core->writes.clear();
  HW_push(&z, 4);
  EXPECT_EQ(core->writes, (Writes{{0, 0}}));
}

TEST_F(CoreQueue, ControlWordCarriesFormatsEnablesExtensionAndSubCore) {
  // The two format codes 9 and 8 land at bits 12 and 8 of the control word, giving 0x9800, and the
  // enables keep their own bit places, giving 0x02000030. These stay in the word through the whole
  // load, while 0x800000 and then 0x400000 are added during it and 0x100000 appears only in the
  // last word.
  z.fmts = 0x0908;
  z.enables = 0x02000030;
  z.ctlx = 1;
  z.scid = 3;
  z.mode = 6;
  core->writes.clear();
  HW_push(&z, 5);
  // The sub-core number is selected at the begin stage and set back to 0 by the last write of the
  // replay, so later accesses do not stay on sub-core 3.
  EXPECT_EQ(core->writes, (Writes{{0x05C, 3}}));
  HW_loadInt(&z, 9);
  core->writes.clear();
  HW_push(&z, 3);
  const Writes want = {{0, 0x02809830}, {0, 0x02809830}, {0, 0x02809830}, {0, 0x02809830}, {0, 0x02409830},
                       {0x102, 9},      {0xFFC, 0},      {0xFFC, 2},      {0, 0x02109830}, {0x05C, 0}};
  EXPECT_EQ(core->writes, want);
  // z.ctl keeps the last control word written.
  EXPECT_EQ(uint32_t(z.ctl), 0x02109830u);
}

TEST_F(CoreQueue, NestedLevelsAndUpdates) {
  push({0xA5000002, 0xA5000001, 0xA1000001, kZ}, 3);
  // The first five writes are the control words already checked in the plain load, so the
  // comparison starts at the size word.
  const Writes tail(core->writes.begin() + 5, core->writes.end());
  EXPECT_EQ(tail, (Writes{{0x064, 2}, {0x001, 0}, {0x501, 0}, {0x002, kZ}, {0x005, 0}, {0, 1}}));
  ASSERT_TRUE(core->table.levels.count(0));
  EXPECT_EQ(core->table.levels.at(0)->data.at(0), kZ);
  // An update writes the top level from position 0, without a size.
  push({0xA1000002, kX, kY}, 6);
  EXPECT_EQ(core->writes, (Writes{{0x102, kX}, {0x106, kY}}));
  // A position word moves within the level.
  push({0xA2000005, 0xA1000001, kZ}, 6);
  // Position 5 gives 0x100 + 4 x 5 + 2 = 0x116.
  EXPECT_EQ(core->writes, (Writes{{0x116, kZ}}));
}

// A core that answers reads with a wrong value: 0x10 written comes back as 0x11.
class BadReadBack : public CoreQueue {
protected:
  qor::sim::CoreSimDesc desc() const override {
    qor::sim::CoreSimDesc d;
    d.bad_readback = true;
    return d;
  }
};

TEST_F(BadReadBack, IsReportedAndTheLoadGoesOn) {
  const std::string out = captured([&] { push({0xA5000001, 0xA1000001, 0x10}, 3); });
  // The message gives the register in decimal and without the access form: the word went to 0x102
  // and is reported as 256, which is 0x100.
  EXPECT_EQ(out, "Err reading plan level=0 register=256 wrote=00000010 read=00000011\n");
  EXPECT_EQ(core->writes.back(), (std::pair<uint32_t, uint32_t>{0, 1}));
}

TEST_F(CoreQueue, ReplayRefusesANinthLevelAndWordsPastTheQueue) {
  // Levels 0 to 7 are allowed, so the ninth header is the first one refused.
  std::vector<uint32_t> deep(9, 0xA5000001);
  deep.push_back(0xA1000001);
  deep.push_back(kX);
  std::string out = captured([&] { push(deep, 3); });
  EXPECT_NE(out.find("opens a table level past 7. Stopping push."), std::string::npos) << out;
  // Opening a level writes one pointer word, recognised by low offset bits of 1. Eight opened
  // levels give 8 of them; the replay stops before a ninth pointer and before the data word.
  int pointers = 0;
  for (const auto& w : core->writes)
    if ((w.first & 3) == 1) ++pointers;
  EXPECT_EQ(pointers, 8);
  for (const auto& w : core->writes) EXPECT_NE(w.second, kX);
  // The command claims 3 words and only 1 follows. The length is checked before anything is sent,
  // so not even the word that is present gets written.
  out = captured([&] { push({0xA1000003, kX}, 6); });
  EXPECT_NE(out.find("runs past the queue. Stopping push."), std::string::npos) << out;
  EXPECT_TRUE(core->writes.empty());
  out = captured([&] { push({0xA4000010, kX}, 6); });
  EXPECT_NE(out.find("runs past the queue"), std::string::npos) << out;
  // An unknown command is reported and skipped by itself. The replay goes on, and kX still lands
  // at position 0 because the skipped word moved nothing.
  out = captured([&] { push({0xB0000000, 0xA1000001, kX}, 6); });
  EXPECT_EQ(out, "HW push queue index=1 of 3 cmd=b0000000 not recognized\n");
  EXPECT_EQ(core->writes, (Writes{{0x102, kX}}));
}

TEST_F(CoreQueue, LocalCoreQueuesNothingAndTouchesNoCard) {
  z.mode = 4;
  // Drops the commands of opening the card, so that an empty list later proves the local core sent
  // none.
  sim.clear_trace();
  EXPECT_EQ(HW_loadInt(&z, 5), 0);
  EXPECT_EQ(HW_loadDbl(&z, 1.0), 0);
  EXPECT_EQ(z.qcount, 0);
  EXPECT_EQ(z.queue, nullptr);
  EXPECT_EQ(HW_push(&z, 3), 0);
  int32_t v = 99;
  // For a local core the call returns 1 and leaves the caller's variable as it was, so that return
  // is not a value read from a core.
  EXPECT_EQ(HW_unloadInt(&z, 0, &v), 1);
  EXPECT_EQ(v, 99);
  EXPECT_TRUE(sim.commands().empty());
  EXPECT_EQ(HW_isLocal(&z), 1);
  z.mode = 5;
  EXPECT_EQ(HW_needsPut(&z), 0);
  z.put = 1;
  EXPECT_EQ(HW_needsPut(&z), 1);
}

// Narrow integers are sign-extended: 0xFFFF as 16 bits becomes -1 and 0x80 as 8 bits becomes -128.
// A float is stored as 16.16, so 1.5 is 98304; a double is stored as 32.32 with the fraction word
// first, so 0.25 is 0x40000000, then 0.
TEST_F(CoreQueue, LoadersQueueTheirWords) {
  HW_loadAddr(&z, 7);
  HW_loadHdr(&z, 3);
  HW_loadSub(&z, 2);
  HW_loadInt2(&z, 0xFFFF);
  HW_loadInt1(&z, 0x80);
  HW_loadFlt(&z, 1.5f);
  HW_loadDbl(&z, 0.25);
  const std::vector<uint32_t> want = {0xA2000007, 0xA5000003, 0xA1000001, 0xA3000002, 0xA1000001,
                                      0xFFFFFFFF, 0xA1000001, 0xFFFFFF80, 0xA1000001, 98304,
                                      0xA1000002, 0x40000000, 0};
  ASSERT_EQ(z.qcount, int(want.size()));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(uint32_t(HW_getWord(&z, int(i))), want[i]) << i;
  // An index outside the queue reads as 0, which is also a legal queued word, so a caller has to
  // compare with qcount to tell them apart.
  EXPECT_EQ(HW_getWord(&z, -1), 0);
  EXPECT_EQ(HW_getWord(&z, int(want.size())), 0);
}

// An array with the loader's two-word header in front of it.
struct Marked {
  std::vector<int32_t> words;
  // The byte count in the header is independent of the real length n, which lets a test build
  // headers that do not fit their array.
  Marked(int32_t mark, int32_t bytes, size_t n) : words(n + 2, 0) {
    words[0] = mark;
    words[1] = bytes;
  }
  // The loader receives this address and finds the mark and the byte count in the two words before
  // it.
  int32_t* data() { return words.data() + 2; }
};

TEST_F(CoreQueue, LoadBufChecksItsArray) {
  struct {
    int32_t mark, bytes;
    const char* said;
  } bad[] = {{0x12345679, 16, "Bad loadBuf memory sig=12345679. Skipping loadBuf.\n"},
             {0x12345678, -4, "Negative array size=-4. Skipping loadBuf.\n"},
             {0x12345678, 6, "Array size=6 must be multiple of 4by. Skipping loadBuf.\n"}};
  for (const auto& c : bad) {
    z.qcount = 0;
    Marked m(c.mark, c.bytes, 4);
    const std::string out = captured([&] { HW_loadBuf(&z, m.data(), 'i', 1); });
    EXPECT_EQ(out, c.said);
    // A refused array still queues one zero word, so it takes up one table position and the
    // entries after it do not move up into its place.
    ASSERT_EQ(z.qcount, 2);
    EXPECT_EQ(uint32_t(HW_getWord(&z, 0)), 0xA1000001u);
    EXPECT_EQ(HW_getWord(&z, 1), 0);
  }
  struct {
    int type;
    uint32_t hdr;
  } kinds[] = {{'b', 0xA40C0002}, {'s', 0xA4040002}, {'i', 0xA4000002}};
  // The count in the command is in 32-bit words for each of these types: 8 bytes give 2. The type
  // only changes bits 18 and 19, and the data words are queued unchanged.
  for (const auto& k : kinds) {
    z.qcount = 0;
    Marked m(0x12345678, 8, 2);
    m.data()[0] = 5;
    m.data()[1] = -6;
    HW_loadBuf(&z, m.data(), k.type, 1);
    ASSERT_EQ(z.qcount, 3);
    EXPECT_EQ(uint32_t(HW_getWord(&z, 0)), k.hdr);
    EXPECT_EQ(HW_getWord(&z, 2), -6);
  }
  z.qcount = 0;
  Marked d(0x12345678, 16, 4);
  const double two[2] = {0.5, -1.0};
  std::memcpy(d.data(), two, sizeof two);
  HW_loadBuf(&z, d.data(), 'd', 1);
  // Each double becomes a fraction word and then an integer word: 0.5 is 0x80000000, 0 and -1.0 is
  // 0, 0xFFFFFFFF. Two doubles therefore make a block of 4 words.
  const std::vector<uint32_t> want = {0xA4000004, 0x80000000, 0, 0, 0xFFFFFFFF};
  ASSERT_EQ(z.qcount, 5);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(uint32_t(HW_getWord(&z, int(i))), want[i]) << i;
}

TEST_F(CoreQueue, LargeArraysAreCutAndTheQueueNeverOverflows) {
  Marked big(0x12345678, 300000, 75000);
  for (int i = 0; i < 75000; ++i) {
    const float half = 0.5f;
    std::memcpy(big.data() + i, &half, 4);
  }
  std::string out = captured([&] { HW_loadBuf(&z, big.data(), 'f', 1); });
  EXPECT_EQ(out, "Array too large. Only loading first 256 Kby of 300000 byte type f array\n");
  // 256 Kby are 65536 words, plus the command word. Each 0.5 is queued as 0.5 x 65536 = 32768.
  ASSERT_EQ(z.qcount, 65537);
  EXPECT_EQ(uint32_t(HW_getWord(&z, 0)), 0xA4010000u);
  EXPECT_EQ(HW_getWord(&z, 65536), 32768);
  // Words up to the capacity, then refusals.
  z.qcount = 0x40000 - 65536;
  out = captured([&] { HW_loadBuf(&z, big.data(), 'f', 1); });
  EXPECT_NE(out.find("Too large loadBuf=65536 for maxBuf=262144. Skipping loadBuf.\n"), std::string::npos) << out;
  z.qcount = 0x40000 - 1;
  // A successful put returns the index it filled, here the last one; on a full queue it returns -1
  // and the count stays.
  EXPECT_EQ(HW_putWord(&z, 1), 0x40000 - 1);
  out = captured([&] { EXPECT_EQ(HW_putWord(&z, 2), -1); });
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(z.qcount, 0x40000);
  // Two words are free, and a 64-bit value needs its command and two data words. It is refused as
  // a whole, so no command is left without its data.
  z.qcount = 0x40000 - 2;
  out = captured([&] { EXPECT_EQ(HW_loadInt8(&z, 1), -1); });
  EXPECT_EQ(z.qcount, 0x40000 - 2);
}

TEST_F(CoreQueue, BlockOfFullSizeGoesAsSixtyFourWordMessages) {
  std::vector<int32_t> words(65536);
  for (int i = 0; i < 65536; ++i) words[size_t(i)] = i;
  FPGA_syswrblk(&z, 0x103, words.data(), 65536);
  // 65536 words / 64 per message = 1024 messages. Each word holds its own index, so the last one
  // also shows that the order was kept.
  ASSERT_EQ(core->block_messages.size(), 1024u);
  for (int n : core->block_messages) EXPECT_EQ(n, 64);
  const auto& b = core->table.blocks.at(0);
  ASSERT_EQ(b.size(), 65536u);
  EXPECT_EQ(b[65535], 65535u);
}

TEST_F(CoreQueue, SystemRegistersNeedAnOpenCard) {
  core->regs[0x7E0] = 0x54535420;
  EXPECT_EQ(FPGA_sysrd(&z, 0x7E0), 0x54535420);
  EXPECT_EQ(FPGA_syswr(&z, 0x20, 4), 1);
  EXPECT_EQ(core->regs.at(0x20), 4u);
  ZIDA none{};
  // A missing card reads as -1, the same as a register with all bits set.
  EXPECT_EQ(FPGA_sysrd(&none, 0), -1);
  EXPECT_EQ(FPGA_syswr(&none, 0, 1), -1);
  EXPECT_EQ(FPGA_sysrd(nullptr, 0), -1);
  EXPECT_EQ(FPGA_lock(&z, 1), 0);
}

// The run bit is changed by reading the control register and writing it back, so the format bits
// 0x9830 survive. Stopping takes two writes, with 0x800000 set in the first and gone in the
// second; starting takes one; a value of 2 writes nothing.
TEST_F(CoreQueue, CoreChannelRunBit) {
  // Channel 3 is entry 2, as channels count from 1.
  int32_t* b = h->dmac[2];
  b[qor::hw::Type] = 7;
  b[qor::hw::Port] = kPort;
  b[qor::hw::Dir] = -1;
  core->regs[0] = 0x9831;
  EXPECT_EQ(core_enable(h.get(), 3, 0), 0);
  EXPECT_EQ(core->writes, (Writes{{0, 0x809830}, {0, 0x9830}}));
  core->writes.clear();
  EXPECT_EQ(core_enable(h.get(), 3, 1), 0);
  EXPECT_EQ(core->writes, (Writes{{0, 0x9831}}));
  core->writes.clear();
  EXPECT_EQ(core_enable(h.get(), 3, 2), 0);
  EXPECT_TRUE(core->writes.empty());
  // Other port types: nothing.
  b[qor::hw::Type] = 1;
  EXPECT_EQ(core_enable(h.get(), 3, 0), 0);
  EXPECT_TRUE(core->writes.empty());
  const std::string out = captured([&] { EXPECT_EQ(core_enable(h.get(), 77, 0), -1); });
  EXPECT_FALSE(out.empty());
}

TEST_F(CoreQueue, CoreRegistersByNumberAndWaveformGains) {
  qub_setcorel(h.get(), kPort, 0x20, 5);
  EXPECT_EQ(core->writes, (Writes{{0x20, 5}}));
  core->writes.clear();
  const int32_t two[2] = {6, 7};
  // The length is in bytes: 8 bytes are two words, both written to the same register rather than
  // to neighbouring ones.
  qub_setcore(h.get(), kPort, 0x40, two, 8);
  EXPECT_EQ(core->writes, (Writes{{0x40, 6}, {0x40, 7}}));
  core->writes.clear();
  EXPECT_EQ(set_awg_gain(h.get(), kPort, 0, 6), 0);
  EXPECT_EQ(set_awg_gain(h.get(), kPort, 99, 18), 0);
  // The third argument picks the register: 0 writes 0x800004 and 99 writes 0x800008. A gain of 6
  // at the first doubles the unit value of 256 to 512.
  EXPECT_EQ(core->writes, (Writes{{0x800004, 512}, {0x800008, 65536}}));
}

// Puts the test core library under the test root's core folder, where NAME=TST is looked up as
// CoreQOR_TST.so.
class HostedCore : public CoreQueue {
protected:
  void SetUp() override {
    CoreQueue::SetUp();
    std::filesystem::create_directories(root.root() + "/core");
    std::filesystem::copy_file(QUB_TESTCORE, root.root() + "/core/CoreQOR_TST.so");
  }
  fwtest::FwRoot root;
};

TEST_F(HostedCore, SetupLoadsTheModelsTableIntoTheCore) {
  core->writes.clear();
  std::string out;
  int r;
  {
    Capture c;
    r = core_setup(h.get(), kPort, "(NAME=TST,L:GAIN=3,D:FREQ=0.5)", "TST ");
    out = c.text();
  }
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out, "");
  ASSERT_NE(h->cores[0], nullptr);
  EXPECT_STREQ(h->corename, "TST");
  TESTCORE* t = static_cast<TESTCORE*>(h->cores[0]);
  EXPECT_EQ(t->z.card, h.get());
  EXPECT_EQ(t->gain, 3);
  // Top level: gain, a level of a float and a block, the frequency as 32.32.
  EXPECT_EQ(core->table.data.at(0), 3u);
  // 0.5 in 32.32 is 0x80000000 with integer word 0. It takes positions 2 and 3 because the nested
  // level occupies position 1.
  EXPECT_EQ(core->table.data.at(2), 0x80000000u);
  EXPECT_EQ(core->table.data.at(3), 0u);
  const auto& sub = *core->table.levels.at(1);
  EXPECT_EQ(sub.data.at(0), 98304u);
  // These are 16.16 values: 0.5, -1, 2.25 and 3.
  EXPECT_EQ(sub.blocks.at(1), (std::vector<uint32_t>{32768, 0xFFFF0000, 147456, 196608}));
  // Setup also starts the core: the run bit is set once the table is loaded.
  EXPECT_EQ(core->regs.at(0), 1u);
  EXPECT_EQ(t->reads[0], 3);
  // The start time reaches a core that asks for it; the poll hook polls it.
  t->answers_startup = 1;
  h->corepoll = 0;
  qub_close(h.get());
  EXPECT_EQ(t->closes, 1);
  EXPECT_EQ(h->cores[0], nullptr);
}

// A missing or unacceptable name fails the setup, while a signature that differs from the name is
// only reported and the core is still set up, with result 1.
TEST_F(HostedCore, SetupRefusals) {
  struct {
    const char* value;
    const char* sig;
    const char* said;
    int result;
  } cases[] = {
      {"(L:GAIN=3)", "TST ", "Missing core NAME parameter in CORE=(L:GAIN=3)\n", -1},
      {"(NAME=../TST)", "TST ", "Err: core name [../TST]", -1},
      {"(NAME=TST)", "ABCD", "Core NAME=TST does not match Core SIG=ABCD\n", 1},
  };
  for (const auto& c : cases) {
    int r = 0;
    const std::string out = captured([&] { r = core_setup(h.get(), kPort, c.value, c.sig); });
    EXPECT_EQ(r, c.result) << c.value;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.value << ": " << out;
  }
}

TEST_F(HostedCore, StartTimeAndPollThroughTheHandle) {
  {
    Capture quiet;
    ASSERT_EQ(core_setup(h.get(), kPort, "(NAME=TST)", "TST "), 1);
  }
  TESTCORE* t = static_cast<TESTCORE*>(h->cores[0]);
  // A model that does not answer the startup call gives 0 and its start time stays unset.
  EXPECT_EQ(qor::tune::core_startup(h.get(), 100.0), 0);
  EXPECT_EQ(t->startup, 0.0);
  t->answers_startup = 1;
  EXPECT_EQ(qor::tune::core_startup(h.get(), 100.0), 1);
  EXPECT_EQ(t->startup, 100.0);
  EXPECT_EQ(qor::tune::poll_cores(h.get()), 1);
  EXPECT_EQ(t->polls, 1);
}

TEST_F(CoreQueue, FftCyclicFrequencyIncrements) {
  struct {
    int nfft, overlap;
    double cyclo;
    uint32_t first, second;
  } cases[] = {
      {1024, 2, 1.0 / 1048576, 2099200, 2048},           // 2048 + 2048 << 11 - 2048 << 10
      {1024, 2, -1.0 / 1048576, 0xFFDFF800, 0xFFFFF800}, // the same negative, modulo 2^32
      {4, 8, 0.5, 0x40000000, 0x40000000},               // shifted terms wrap to 0
      {256, 3, 3.0 / 2147483648.0, 3, 3},                // overlap 3: b = 0, terms cancel
  };
  // The increment is cyclo x 2^31, so 1/1048576 gives 2048, and it is the second write. The first
  // write adds the increment shifted left by 11 and subtracts it shifted left by 10, the base-2
  // logarithm of 1024: 2048 + 4194304 - 2097152 = 2099200. Both go to 0x18, so their order
  // matters.
  for (const auto& c : cases) {
    core->writes.clear();
    EXPECT_EQ(set_fftcore_cyclo(h.get(), kPort, c.nfft, c.overlap, c.cyclo), c.nfft);
    EXPECT_EQ(core->writes, (Writes{{0x18, c.first}, {0x18, c.second}})) << c.nfft << " " << c.cyclo;
  }
  const std::string out = captured([&] { EXPECT_EQ(set_fftcore_cyclo(h.get(), kPort, 0, 2, 0.1), -1); });
  EXPECT_FALSE(out.empty());
}

// The result is 1 for a replacement, 0 when the pattern is absent and -1 when the new text would
// not fit. The second C_RATE stays until another call, and the tail moves to suit a longer or
// shorter number.
TEST(CoreDesc, SubstitutesTheFirstPatternInPlace) {
  char buf[512] = "(NAME=TST,L:RATE=C_RATE,L:BITS=C_BITS,L:R2=C_RATE)";
  EXPECT_EQ(lsub(buf, "C_RATE", 1000000), 1);
  EXPECT_STREQ(buf, "(NAME=TST,L:RATE=1000000,L:BITS=C_BITS,L:R2=C_RATE)");
  EXPECT_EQ(lsub(buf, "C_BITS", -16), 1);
  EXPECT_STREQ(buf, "(NAME=TST,L:RATE=1000000,L:BITS=-16,L:R2=C_RATE)");
  EXPECT_EQ(lsub(buf, "C_GAIN", 3), 0);
  // A result past 511 characters is refused and the text left as it was.
  std::string full(505, 'x');
  // 505 + 5 characters make 510; replacing the 5 by 7 digits would make 512, one more than a
  // 512-byte buffer holds beside its terminator.
  full += "C_DEC";
  char big[512];
  std::memcpy(big, full.c_str(), full.size() + 1);
  const std::string out = captured([&] { EXPECT_EQ(lsub(big, "C_DEC", 1000000), -1); });
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(std::string(big), full);
}

TEST_F(CoreQueue, ArrayLoadWritesPointerAndBlockWords) {
  EXPECT_EQ(loadArray(h.get(), 1, int32_t(core_addr(3)), 7, 9), 0);
  // Both words go to top-level position 0 at 0x100 and differ in the access form: 1 marks the
  // pointer, 3 the block data.
  EXPECT_EQ(core->writes, (Writes{{0x101, 7}, {0x103, 9}}));
}

TEST_F(CoreQueue, DumpOfACorePort) {
  // A handle opened for core 3 of PM 1.
  std::free(z.queue);
  // TearDown frees this pointer again, so it must be null after the free above.
  z.queue = nullptr;
  open(6, desc(), ",PORT=PM1CORE3", next_card());
  ASSERT_EQ(h->ptype, 7);
  ASSERT_EQ(h->pmindex, 1);
  core->regs[0x7E0] = 0x20545354; // "TST "
  core->regs[0x7E4] = 5;
  core->regs[0x004] = 0x21;
  const std::string out = captured([&] { EXPECT_EQ(dump_core(h.get(), 3), 0); });
  EXPECT_NE(out.find("cport=13 "), std::string::npos) << out;
  EXPECT_NE(out.find("Core=3 Param=0 Value=0x20545354 Sig=TST \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Core=3 Param=1 Value=0x00000005 Int=5\n"), std::string::npos) << out;
  // A register is listed as its number and its byte offset, four bytes apart, so 1:4 is offset
  // 0x004 and the list ends at 7:28.
  EXPECT_NE(out.find("Core=3 Register=1:4 Value=0x00000021 33\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Core=3 Register=7:28 Value="), std::string::npos) << out;
  EXPECT_EQ(out.find("Register=8:"), std::string::npos) << out;
}

// A window that drops writes and reads as 0, even though its description carries a signature.
class EmptyWindow : public CoreQueue {
protected:
  qor::sim::CoreSimDesc desc() const override {
    qor::sim::CoreSimDesc d;
    d.sig = 0x20545354;
    d.empty = true;
    return d;
  }
};

TEST_F(EmptyWindow, AnswersNothingAndTheLoadSaysSo) {
  EXPECT_EQ(FPGA_sysrd(&z, 0x7E0), 0);
  const std::string out = captured([&] { push({0xA5000001, 0xA1000001, 0x10}, 3); });
  EXPECT_EQ(out, "Err reading plan level=0 register=256 wrote=00000010 read=00000000\n");
  // With no write recorded, the read-back message is the only sign that the table did not arrive.
  EXPECT_TRUE(core->writes.empty());
}

} // namespace
