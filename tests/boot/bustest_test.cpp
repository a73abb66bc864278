// The bus throughput test on the simulated bus master: command words,
// output rates from the cycle counter or MDAR, input rates from the time
// stamps in the buffer, the flags that skip or pace it, and the faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/boot.h"
#include "hw/bridge.h"
#include "platform/sim/boot/busmaster.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::test::captured;

namespace {

struct Result {
  int status = -9, count = -9, jump = -9, gap = -9;
  double rate = -9, brate = -9;
};

struct Rig {
  explicit Rig(int type, const std::string& items = "IOM=TEST")
      : card(CardDesc::of_type(type), {.items = items}), bm(qor::sim::fit_bus_master(*card.card)) {}
  ~Rig() {
    if (bus) card.sim.unregister_memory(bus);
  }
  // A host buffer of n words the bus master reaches.
  void buffer(int n) {
    mem.assign(size_t(n) * 4, 0);
    bus = card.sim.register_memory(mem);
  }
  Result run(int words, int size, int verbose = 0) {
    Result r;
    r.status = qub_spec(&card.h, mem.empty() ? nullptr : mem.data(), int32_t(bus), words, size, &r.count, &r.rate,
                        &r.jump, &r.brate, &r.gap, verbose);
    return r;
  }
  qor::test::OpenedCard card;
  std::shared_ptr<qor::sim::BusMaster> bm;
  std::vector<uint8_t> mem;
  uint64_t bus = 0;
  QUBSTRUCT& h = card.h;
};

TEST(BusThroughput, OutputRateFromTheCycleCounterByBusClock) {
  // 1000 words moved at one cycle each: rate = clock / 1000 * 4000 = 4 x clock.
  struct Case {
    int type, fgen, revision, busclock;
    double rate;
  } cases[] = {
      {7, 7, 0, 0, 2000}, {7, 9, 3, 0, 2000}, {7, 8, 1, 0, 2000}, {7, 8, 4, 0, 2000},   {7, 8, 5, 0, 8000},
      {7, 8, 3, 0, 4000}, {8, 8, 0, 0, 4000}, {6, 8, 5, 0, 1000}, {6, 0, 0, 500, 1000}, {9, 0, 0, 123, 492},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.type << "/" << k.fgen << "/" << k.revision);
    Rig r(k.type);
    r.h.fgen = uint8_t(k.fgen);
    r.h.revision = uint8_t(k.revision);
    r.h.busclock = int16_t(k.busclock);
    r.buffer(64 + 1000);
    Result res;
    captured([&] { res = r.run(64 + 1000, -4096); });
    EXPECT_EQ(res.status, 1);
    EXPECT_DOUBLE_EQ(res.rate, k.rate);
    EXPECT_DOUBLE_EQ(res.brate, k.rate);
    EXPECT_EQ(res.count, 1000);
    EXPECT_EQ(res.jump, 0);
    EXPECT_EQ(res.gap, 0);
    EXPECT_EQ(r.bm->started, 1);
    EXPECT_EQ(r.bm->bytes, 4000u);
    EXPECT_EQ(r.bm->address, r.bus);
    EXPECT_EQ(r.bm->command & 0xFFFF, 0x1090u);
  }
}

TEST(BusThroughput, ZeroCycleCountGivesRateZero) {
  Rig r(7);
  r.bm->cycles_per_word = 0;
  r.buffer(200);
  Result res;
  captured([&] { res = r.run(200, -128); });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.rate, 0.0);
  EXPECT_EQ(res.brate, 0.0);
}

TEST(BusThroughput, OutputOnOlderCardsFromMdar) {
  Rig r(3);
  r.h.busclock = 66;
  r.h.buswidth = 8;
  r.buffer(64 + 1000);
  Result res;
  const std::string out = captured([&] { res = r.run(64 + 1000, -4096, 1); });
  EXPECT_EQ(res.status, 1);
  // 8-byte bus: MDTC counts 2000 and the command takes 0x40; 4000 bytes moved.
  EXPECT_EQ(r.card.card->peek(0x5C), 2000u);
  EXPECT_EQ(r.bm->command & 0xFFFF, 0x10D4u); // 0x1090 | 0x4 (types up to 4) | 0x40
  // rate = 66 * 4000 / (0x400000 / 8) = 264000 / 524288
  EXPECT_DOUBLE_EQ(res.rate, 264000.0 / 524288.0);
  EXPECT_EQ(res.count, 1000);
  EXPECT_EQ(out, "Output SRate = 0.503540 Mby/s  Ndata  = 1000\n");
}

TEST(BusThroughput, InputRatesFromTheTimeStamps) {
  Rig r(7);
  r.h.fgen = 0;
  r.h.busclock = 500;
  r.bm->pause[600] = 400; // 400 more cycles just before word 600
  const int words = 64 + 1280;
  r.buffer(words);
  Result res;
  const std::string out = captured([&] { res = r.run(words, 512, 1); });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(r.bm->command & 0xFFFF, 0xB0u);
  // Stamps every 128 words, one cycle a word: the pairs run to word 1152.
  EXPECT_EQ(res.count, 1152);
  // Largest step: 128 + 400 cycles, over 4.
  EXPECT_EQ(res.jump, 132);
  // E = 1152 + 400; rate = 1152 * 2000 / (1552 / 4).
  EXPECT_DOUBLE_EQ(res.rate, 1152.0 * 2000.0 / 388.0);
  // F = 512 + 400 (a block spanning the pause); block rate = 512 * 2000 / (912 / 4).
  EXPECT_DOUBLE_EQ(res.brate, 512.0 * 2000.0 / 228.0);
  // gap = (F - block * 2) / 4
  EXPECT_EQ(res.gap, (912 - 1024) / 4);
  EXPECT_EQ(out,
            "Input  SRate = 5938.144330 Mby/s  Ndata  = 1152  MaxJump = 132\n"
            "Input  BRate = 4491.228070 Mby/s  BlockSize = 512  MaxJump = -28\n");
}

TEST(BusThroughput, InputOnOlderCardsEveryTwoWords) {
  Rig r(3);
  r.h.busclock = 66;
  r.h.buswidth = 4;
  const int words = 64 + 100;
  r.buffer(words);
  Result res;
  captured([&] { res = r.run(words, 5000); });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(r.bm->command & 0xFFFF, 0xB4u);
  EXPECT_EQ(r.card.card->peek(0x5C), 400u);
  // Stamps at 0, 2, ..., 98: the pairs run to word 98, two cycles apart.
  EXPECT_EQ(res.count, 98);
  EXPECT_EQ(res.jump, 0); // 2 / 4
  // rate = 98 * 264 / (98 / 4)
  EXPECT_DOUBLE_EQ(res.rate, 1056.0);
  // Block 5000 is above the count: rounded down to 4096, no block fits in
  // 98 words, so F counts 1000000000 cycles; o = 4096 * 4 on a 4-byte bus.
  EXPECT_DOUBLE_EQ(res.brate, 4096.0 * 264.0 / 250000000.0);
  EXPECT_EQ(res.gap, (1000000000 - 16384) / 4);
}

TEST(BusThroughput, FirstStampZeroGivesCountAndRateZero) {
  Rig r(7);
  r.bm->first_stamp = 0;
  r.buffer(64 + 1280);
  Result res;
  captured([&] { res = r.run(64 + 1280, 512); });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.count, 0);
  EXPECT_EQ(res.rate, 0.0);
  EXPECT_EQ(res.jump, 0);
}

TEST(BusThroughput, DirectionFlagSkipsTheOtherDirection) {
  Rig r(7, "IOM=TEST,SPECDIR=1");
  r.buffer(200);
  Result res;
  captured([&] { res = r.run(200, 128); });
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(r.bm->started, 0);
  captured([&] { res = r.run(200, -128); });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(r.bm->started, 1);
}

TEST(BusThroughput, PplmGoesIntoTheCommandOnNewerCards) {
  Rig r(8, "IOM=TEST,PPLM=2");
  r.buffer(200);
  captured([&] { r.run(200, -128); });
  EXPECT_EQ(r.bm->command & 0xFFFF, 0x1090u | 0x2000u);
}

TEST(BusThroughput, EndlessTransferTimesOutAfterOneSecond) {
  struct Case {
    const char* items;
    size_t polls; // MCSR reads while waiting
  } cases[] = {{"IOM=TEST", 100}, {"IOM=TEST,SWAMP=1", 10000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.items);
    Rig r(7, k.items);
    r.bm->endless = true;
    r.buffer(200);
    r.card.sim.clear_trace();
    const uint64_t t0 = r.card.sim.virtual_clock().time_us();
    Result res;
    const std::string out = captured([&] { res = r.run(200, -128, 1); });
    const uint64_t took = r.card.sim.virtual_clock().time_us() - t0;
    EXPECT_EQ(res.status, -1);
    EXPECT_EQ(res.rate, 0.0);
    EXPECT_EQ(out, "Output SRate = 0.000000 Mby/s  Ndata  = 0\n");
    EXPECT_GE(took, 1000000u);
    EXPECT_LT(took, 1500000u);
    size_t reads = 0;
    for (const auto& e : r.card.sim.requests())
      if (e.function == 1 && e.offset == qor::hw::kRegMcsr) ++reads;
    EXPECT_GE(reads, k.polls);
    EXPECT_LE(reads, k.polls + 3);
    // The bus master was stopped by the write-back.
    EXPECT_EQ(r.bm->stopped, 1);
    EXPECT_EQ(r.card.card->peek(qor::hw::kRegMcsr) & qor::hw::kMcsrBusMaster, 0u);
  }
}

TEST(BusThroughput, BufferOfSixtyFourWordsOrFewerIsRefused) {
  for (int words : {64, 10, 0, -5}) {
    SCOPED_TRACE(words);
    Rig r(7);
    r.buffer(128);
    Result res;
    const std::string out = captured([&] { res = r.run(words, -128); });
    EXPECT_EQ(res.status, -1);
    EXPECT_EQ(out, "Err: qub_spec buffer of " + std::to_string(words) + " words is too small: more than 64 needed\n");
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(res.rate, 0.0);
    EXPECT_EQ(r.bm->started, 0);
  }
}

} // namespace
