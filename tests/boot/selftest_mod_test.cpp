// The module, processor-module and clock probes of qub_test.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boot/boot.h"
#include "hw/commands.h"
#include "platform/sim/card.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::OpenedCard;
using qor::test::Stream;

namespace {

namespace hw = qor::hw;

using Writes = std::vector<std::pair<uint32_t, uint32_t>>; // (register, value)

// The items are glued straight onto "IOM=TEST", so a non-empty string must bring its own leading
// comma, as in ",TP=2"; an empty one opens the card with the module item alone.
std::unique_ptr<OpenedCard> card_with(const CardDesc& d, const std::string& items) {
  return std::make_unique<OpenedCard>(d, qor::test::Opening{.items = "IOM=TEST" + items});
}

// I/O controller writes (card command 14) since the trace was cleared, with
// their lengths.
struct IocWrite {
  uint32_t reg, value, len;
  // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered write fails a test as
  // surely as a wrong value.
  bool operator==(const IocWrite&) const = default;
};
// Collects the writes in trace order from command words 1 to 3. It reports whatever the trace
// still holds, so a test clears the trace after opening the card and before running its probe.
std::vector<IocWrite> ioc_writes(const OpenedCard& c) {
  std::vector<IocWrite> out;
  for (const auto& e : qor::test::commands(c.sim, hw::kCmdIocWrite)) out.push_back({e.cmd[1], e.cmd[2], e.cmd[3]});
  return out;
}

TEST(SelfTestTaps, StepsTheIocTaps) {
  struct Case {
    std::string items;
    int test;
    std::vector<IocWrite> writes;
  };
  // Both tests write 6 TPCNT times for a positive count, but they differ below zero. Test 9 writes
  // 2 -TPCNT times, so -2 gives two steps, while test 14 writes it -TPCNT - 1 times, so -3 gives
  // two and -1 gives none. Test 9 also starts with a 1 and ends with a write to the result
  // register; test 14 writes the 1 just for a count of 0. With no items, test 9 behaves as for
  // TPCNT=-1.
  const Case cases[] = {
      // Test 9: tap register 70 (146 for TP = 2), result 82 (146).
      {",TPCNT=0", 9, {{70, 1, 0}, {82, 0, 0}}},
      {",TPCNT=-1", 9, {{70, 1, 0}, {70, 2, 0}, {82, 0, 0}}},
      {"", 9, {{70, 1, 0}, {70, 2, 0}, {82, 0, 0}}},
      {",TP=2,TPCNT=3", 9, {{134, 1, 0}, {134, 6, 0}, {134, 6, 0}, {134, 6, 0}, {146, 4, 0}}},
      {",TP=-4,TPCNT=-2", 9, {{70, 1, 0}, {70, 2, 0}, {70, 2, 0}, {82, 0, 0}}},
      // Test 14: 70 for odd TP, else 134.
      {",TP=1,TPCNT=-1", 14, {}},
      {",TP=1,TPCNT=0", 14, {{70, 1, 0}}},
      {",TP=2,TPCNT=2", 14, {{134, 6, 0}, {134, 6, 0}}},
      {",TP=3,TPCNT=-3", 14, {{70, 2, 0}, {70, 2, 0}}},
  };
  for (const Case& k : cases) {
    auto c = card_with(CardDesc::of_type(5), k.items);
    ASSERT_TRUE(c->handle) << k.items;
    c->sim.clear_trace();
    Capture out;
    EXPECT_EQ(qub_test(&c->h, k.test, 0), 0) << k.items;
    EXPECT_EQ(ioc_writes(*c), k.writes) << k.test << k.items;
  }
}

TEST(SelfTestTaps, PrintsWhatItSteps) {
  auto c = card_with(CardDesc::of_type(5), ",TP=2,TPCNT=3");
  ASSERT_TRUE(c->handle);
  Capture out;
  Capture err(Stream::Err);
  qub_test(&c->h, 9, 1);
  // Addr is the tap register in hex: 0x86 is 134, the register that TP=2 steps in the table above.
  // The progress line goes to standard output and the banner to standard error, hence the two
  // captures.
  EXPECT_EQ(out.text(), "Port=2 Cnt=3 Addr=00000086 ... \n");
  EXPECT_EQ(err.text(), "Test of the day-1    ... \n");
}

TEST(SelfTestTaps, RefusesAnEndlessStepCount) {
  auto c = card_with(CardDesc::of_type(5), ",TPCNT=2000000000");
  ASSERT_TRUE(c->handle);
  c->sim.clear_trace();
  Capture out;
  EXPECT_EQ(qub_test(&c->h, 14, 0), -1);
  // An empty list shows that the count is checked before the first step, not that stepping stops
  // partway through.
  EXPECT_EQ(ioc_writes(*c).size(), 0u);
}

TEST(SelfTestI2c, RefusesMoreThanEightBytes) {
  // 9 is the first count past the limit, and -1 must be caught by a signed check as it is not
  // above eight.
  for (const char* n : {",MPCN=9", ",MPCN=-1", ",MPCN=1000"}) {
    auto c = card_with(CardDesc::of_type(5), n);
    ASSERT_TRUE(c->handle);
    c->sim.clear_trace();
    Capture out;
    EXPECT_EQ(qub_test(&c->h, 16, 0), -1) << n;
    EXPECT_NE(out.text().find("MPCN="), std::string::npos) << n;
    // Called without a command number, this counts card commands of every kind, so the refusal
    // must come before any traffic at all.
    EXPECT_EQ(qor::test::commands(c->sim).size(), 0u) << n;
  }
}

TEST(SelfTestPm, LinkCalibrationDoesNothingOnOlderCards) {
  for (int t : {18, 19, 1819}) {
    OpenedCard c(CardDesc::of_type(3));
    ASSERT_TRUE(c.handle);
    c.sim.clear_trace();
    Capture out;
    // An older card skips the calibration as a success: the result is 0, not -1, with no command
    // sent and nothing printed.
    EXPECT_EQ(qub_test(&c.h, t, 0), 0) << t;
    EXPECT_EQ(qor::test::commands(c.sim).size(), 0u) << t;
    EXPECT_EQ(out.text(), "") << t;
  }
}

// Test 99 looks up the processor module its port names (ports 11-14: PMs
// 1-4); a port naming none is passed by.
TEST(SelfTestPm, DdrTestLooksUpThePmItsPortNames) {
  struct Case {
    int tp;
    uint8_t pmtype[4];
    int8_t pmrev[4];
    bool runs;
  };
  // The type is taken from entry TP - 11, so TP=14 reads the fourth byte, the 3. Ports 5 and 15
  // lie just outside or well below that range and must be bypassed although every type here would
  // otherwise run.
  const Case cases[] = {
      {11, {2, 0, 0, 0}, {0, 0, 0, 0}, true},
      {11, {0, 0, 0, 0}, {2, 2, 2, 2}, false}, // entry TP - 7 would be PM 1's revision
      {12, {2, 4, 0, 0}, {0, 0, 0, 0}, false}, // type 4
      {14, {0, 0, 0, 3}, {0, 0, 0, 0}, true},
      {13, {1, 1, 0xFF, 1}, {0, 0, 0, 0}, false}, // a negative type byte
      {5, {2, 2, 2, 2}, {0, 0, 0, 0}, false},     // names no PM
      {15, {2, 2, 2, 2}, {0, 0, 0, 0}, false},
  };
  for (const Case& k : cases) {
    auto c = card_with(CardDesc::of_type(5), ",TP=" + std::to_string(k.tp));
    ASSERT_TRUE(c->handle);
    // The PM types and the revision bytes behind them are written in: a
    // type byte of 0xFF has no name the open knows, and a port past the
    // types must not read the revisions.
    for (int i = 0; i < 4; ++i) {
      c->h.pmtype[i] = k.pmtype[i];
      c->h.pmrev[i] = k.pmrev[i];
    }
    Capture out;
    // The result is left unchecked; the printed text alone tells whether the test was started or
    // bypassed.
    qub_test(&c->h, 99, 1);
    const std::string text = out.text();
    if (k.runs) {
      // Searching backwards from position 0 makes this a prefix check, so whatever the DRAM test
      // prints after its heading doesn't matter. The bypass message below must be the whole
      // output.
      EXPECT_EQ(text.rfind("Testing PRC DDR DRAM chips ... ", 0), 0u) << k.tp;
    } else {
      EXPECT_EQ(text, "Bypass PRC DDR DRAM test\n") << k.tp;
    }
  }
}

TEST(SelfTestPm, PortWordsAndMessages) {
  auto c = card_with(CardDesc::of_type(5), ",TP=1,TPCNT=0x1F");
  ASSERT_TRUE(c->handle);
  c->sim.clear_trace();
  Capture out;
  EXPECT_EQ(qub_test(&c->h, 20, 0), 0);
  EXPECT_EQ(out.text(), "Port=1 n=1f\n");
  const auto cmds = qor::test::commands(c->sim, hw::kCmdNodeWrite);
  ASSERT_EQ(cmds.size(), 1u);
  // Just bits 14 and 15 of the address word are checked, and both must be set; the other address
  // bits are left open.
  EXPECT_EQ(cmds[0].cmd[1] & 0xC000u, 0xC000u);
  EXPECT_EQ(cmds[0].cmd[2], 0x1Fu);
  EXPECT_EQ(cmds[0].cmd[3], 1u);
}

TEST(SelfTestTuner, DumpsByChipKind) {
  // Each chip kind gets its own register dump, which names its chip.
  struct Case {
    int type, tkind;
    const char* text; // in the dump's output
  };
  const Case cases[] = {{3, 2, "AD6620_NTAPS"}, {5, 2, "GC4016 PM="}, {5, 1, "GC4014 Port="}, {7, 4, "GCFPGA PM="}};
  for (const Case& k : cases) {
    OpenedCard c(CardDesc::of_type(k.type));
    ASSERT_TRUE(c.handle);
    // Overrides the tuner kind found by the open. Card type 5 appears with two kinds in the table,
    // which shows that the dump follows this field and not the card type alone.
    c.h.tkind = k.tkind;
    Capture out;
    EXPECT_EQ(qub_test(&c.h, 101, 0), 0); // tuner 1
    const std::string text = out.text();
    EXPECT_NE(text.find(k.text), std::string::npos) << k.type << "/" << k.tkind << ": " << text;
    EXPECT_EQ(text.find("is not available in this build"), std::string::npos) << text;
  }
}

// The time-code generator's sequence words in the order the card takes
// them, the divider d last.
std::vector<uint32_t> sequence(uint32_t first, uint32_t d) {
  // Nineteen words: first has index 0 and d has index 18, the numbers the verbose "TcGenSeq#"
  // lines print.
  return {first,  0x304,  0x1396, 0x1255, 0x1394, 0x1253, 0x1392, 0x1121, 0x1393, 0x1392,
          0x5131, 0x2397, 0x2398, 0x2399, 0x300,  0x300,  0x8308, 0,      d};
}

TEST(SelfTestTimeCode, OutputGeneratorOnASeriesCard) {
  struct Case {
    int test;
    std::string items;
    uint32_t first, d;
  };
  // The divider is (test - 1000) * 1000 - 1: test 1001 gives 999 and test 1199 gives 198999. The
  // case with TP=1 also expects a first word with bit 0 clear.
  for (const Case& k : {Case{1001, "", 0x30F, 999}, Case{1199, ",TP=1", 0x30E, 198999}}) {
    auto c = card_with(CardDesc::of_type(5), k.items);
    ASSERT_TRUE(c->handle);
    // The port clock's synthesizer words are taken (this card has none).
    if (!c->card->has_command(hw::kCmdIocClock))
      c->card->set_command(hw::kCmdIocClock, [](qor::sim::Card&, const qor::sim::Card::Command& w) { return w[2]; });
    c->sim.clear_trace();
    Capture out;
    EXPECT_EQ(qub_test(&c->h, k.test, 2), 0);
    std::vector<uint32_t> words;
    // Other memory writes may be mixed in, so the sequence is picked out by its one target
    // address; the order of the words is kept and compared.
    for (const auto& e : qor::test::commands(c->sim, hw::kCmdWrite))
      if (e.cmd[1] == 0x3000002u) {
        words.push_back(e.cmd[2]);
        EXPECT_EQ(e.cmd[3], 4u);
      }
    EXPECT_EQ(words, sequence(k.first, k.d)) << k.test;
    const auto starts = qor::test::commands(c->sim, hw::kCmdSideStart);
    ASSERT_FALSE(starts.empty());
    // The generator's start must be the last one sent; earlier starts are allowed and not
    // examined.
    EXPECT_EQ(starts.back().cmd[1], 3u);
    EXPECT_EQ(starts.back().cmd[2], 0x1033u);
    const std::string text = out.text();
    char last[64];
    std::snprintf(last, sizeof last, "TcGenSeq#18=%08x \n", k.d);
    EXPECT_NE(text.find("TcGenSeq#0=" + std::string(k.first == 0x30F ? "0000030f" : "0000030e") + " \n"),
              std::string::npos);
    EXPECT_NE(text.find(last), std::string::npos);
    // Clock control 5 on the I/O controller.
    bool gmcr = false;
    // The write may come at any place among the controller writes, so the loop looks for one exact
    // match of register, value and length.
    for (const IocWrite& w : ioc_writes(*c)) gmcr |= w == IocWrite{48, 5, 1};
    EXPECT_TRUE(gmcr);
  }
}

TEST(SelfTestTimeCode, OutputGeneratorOnAnOlderCard) {
  OpenedCard c(CardDesc::of_type(3));
  ASSERT_TRUE(c.handle);
  c.sim.clear_trace();
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 1001, 1), 0);
  EXPECT_EQ(out.text().rfind("Output test white/tc=sdn0 gen at 1 MHz with MUXCLK=P\n", 0), 0u);
  const auto w = ioc_writes(c);
  ASSERT_GE(w.size(), 2u);
  // Here the divider goes straight into I/O controller register 208 instead of ending a word
  // sequence: 1 MHz gives 1 * 1000 - 1 = 999. It must be the last controller write.
  EXPECT_EQ(w.back(), (IocWrite{208, 999, 3}));
  const auto starts = qor::test::commands(c.sim, hw::kCmdSideStart);
  // Exactly two starts are expected, and in this order: 3 first, then 2.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].cmd[1], 3u);
  EXPECT_EQ(starts[0].cmd[2], 0x33u);
  EXPECT_EQ(starts[1].cmd[1], 2u);
  EXPECT_EQ(starts[1].cmd[2], 0x2033u);
}

TEST(SelfTestTimeCode, OutputGlitch) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  c.sim.clear_trace();
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 2005, 1), 0);
  EXPECT_EQ(out.text(), "Output glitch at 5 MHz with MUXCLK=P\n");
  // The glitch is two writes to the divider register one count apart: for 5 MHz, 5 * 1000 = 5000
  // and then 4999. Comparing the whole list also rules out any other controller write.
  EXPECT_EQ(ioc_writes(c), (std::vector<IocWrite>{{208, 5000, 2}, {208, 4999, 2}}));
}

} // namespace
