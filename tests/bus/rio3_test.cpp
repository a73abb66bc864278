// The gen3 link: training-word check, training from either end, scrambling
// and the status dump, on a simulated family-8 card with one PM.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus/rio3.h"
#include "platform/sim/pm/rio3sim.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::test::Capture;

namespace {

// The two node numbers serve as keys for the simulated link's ends, attempt counts and written
// values, and kPm also for the PM's register space.
constexpr uint32_t kMain = 0x1030; // main FPGA node of a family-8 card
constexpr uint32_t kPm = 0x13;     // a MORVAN in site 1

// A test opens its own card through open(), because the items differ between tests. It then
// injects a fault in link->ends or presets registers in bus->space(kPm), calls the library on h(),
// and judges the result by the values each end received.
class Rio3 : public ::testing::Test {
protected:
  // Items replace the default as a whole, so a test that adds SCRAM=0 has to repeat IOM=NONE. The
  // PM is appended here and must come up as type 8 before the simulated PM and link are fitted.
  void open(const std::string& items = "IOM=NONE") {
    c = std::make_unique<qor::test::OpenedCard>(CardDesc::of_type(8),
                                                qor::test::Opening{.items = items + ",PM1=MORVAN"});
    ASSERT_TRUE(c->handle);
    ASSERT_EQ(c->h.npm, 1);
    ASSERT_EQ(c->h.pmtype[0], 8);
    qor::sim::PmFitDesc d;
    d.sites.push_back({0x3822093, 8, 8});
    bus = qor::sim::fit_pms(*c->card, d);
    link = qor::sim::fit_rio3(*bus);
  }
  QUBSTRUCT* h() { return &c->h; }
  // The values written to a control register of the main FPGA or the PM.
  std::vector<uint32_t> ctl(uint32_t chain, uint32_t reg) { return link->written(chain, reg); }

  // Members are destroyed in reverse order, so the link and bus references are released before the
  // opened card.
  std::unique_ptr<qor::test::OpenedCard> c;
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::Rio3Link> link;
};

// Control values of one training try. Tests count tries by how often this run of four appears.
const std::vector<uint32_t> kAttempt = {0x60, 0x20, 0x00, 0x08};

std::vector<uint32_t> repeated(const std::vector<uint32_t>& v, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// A good result needs four equal words that are also a known pattern. The last two rows put
// another valid pattern in the last and in the first word, so a check that skipped either end
// would be caught.
TEST(Rio3Words, GoodOnlyWhenEqualAndAPattern) {
  struct {
    uint32_t w[4];
    int want;
  } cases[] = {
      {{0x22DD33CC, 0x22DD33CC, 0x22DD33CC, 0x22DD33CC}, 1},
      {{0x00FF11EE, 0x00FF11EE, 0x00FF11EE, 0x00FF11EE}, 1},
      {{0xEE11FF00, 0xEE11FF00, 0xEE11FF00, 0xEE11FF00}, 1},
      {{0x88779966, 0x88779966, 0x88779966, 0x88779966}, 1},
      {{0x22DD33CD, 0x22DD33CD, 0x22DD33CD, 0x22DD33CD}, 0}, // foreign
      {{0, 0, 0, 0}, 0},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0},
      {{0x22DD33CC, 0x22DD33CC, 0x22DD33CC, 0x44BB55AA}, 0}, // unequal patterns
      {{0x44BB55AA, 0x22DD33CC, 0x22DD33CC, 0x22DD33CC}, 0},
  };
  for (const auto& k : cases) EXPECT_EQ(rio3_dataisgood(k.w), k.want) << std::hex << k.w[0] << " " << k.w[3];
  EXPECT_EQ(rio3_dataisgood(nullptr), 0);
}

// Port 1's offsets land at 0x200000 in the PM's space: 0x14 becomes 0x200014. The read uses
// another offset than the write, so it cannot pass on the value just written.
TEST_F(Rio3, BusWordsAreInTheWindow) {
  open();
  EXPECT_EQ(rio3_buswr(h(), 1, 0x14, 0x1234), 0);
  EXPECT_EQ(bus->space(kPm)[0x200014], 0x1234u);
  bus->space(kPm)[0x200010] = 0xABCD;
  EXPECT_EQ(rio3_busrd(h(), 1, 0x10), 0xABCD);
}

TEST_F(Rio3, MainboardRetrainOfLaneThreeUsesControlFour) {
  open();
  EXPECT_EQ(rio3_reboot_xb(h(), 1, 3), 0);
  // The reset clears one bit per step: 0x37 loses bit 0, then bit 1, bit 4 and bit 2, ending at
  // 0x20. The main FPGA gets only this, while the PM gets it followed by one training try.
  EXPECT_EQ(ctl(kMain, 4), (std::vector<uint32_t>{0x37, 0x36, 0x34, 0x24, 0x20}));
  EXPECT_TRUE(ctl(kMain, 0).empty());
  std::vector<uint32_t> pm = {0x37, 0x36, 0x34, 0x24, 0x20};
  pm.insert(pm.end(), kAttempt.begin(), kAttempt.end());
  EXPECT_EQ(ctl(kPm, 0), pm);
  EXPECT_TRUE(ctl(kPm, 4).empty());
}

TEST_F(Rio3, MainboardRetrainOfADeadLaneFailsAfterSixteenTries) {
  open();
  // In this direction the PM end does the training, so the fault belongs there and its attempts
  // are counted.
  link->ends[kPm].dead = true;
  EXPECT_EQ(rio3_reboot_xb(h(), 1, 0), -1);
  EXPECT_EQ(link->attempts[kPm], 16);
}

TEST_F(Rio3, PmSideTrainingWithoutScramblingStopsAtTheFirstGoodTry) {
  open("IOM=NONE,SCRAM=0");
  qub_setkeyl(h(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  // Two failures make the third try the first good one: three runs of four values, and #3 in the
  // message.
  link->ends[kMain].fail_first = 2;
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(rio3_reboot_pm(h(), 1, 0), 0);
    out = cap.text();
  }
  EXPECT_EQ(ctl(kMain, 0), repeated(kAttempt, 3));
  EXPECT_TRUE(ctl(kPm, 0).empty()); // 0x80 nowhere
  // The whole output is this one line, so the failed tries print nothing of their own.
  EXPECT_EQ(out, "Reset RIO GEN3 PM2MB #3 port=1:0 fc000404 00000000    22dd33cc 22dd33cc 22dd33cc 22dd33cc\n");
}

TEST_F(Rio3, PmSideTrainingOfLaneOneUsesItsRegisters) {
  open("IOM=NONE,SCRAM=0");
  EXPECT_EQ(rio3_reboot_pm(h(), 1, 1), 0);
  // Lane 1 trains through control 4 of the main FPGA, where lane 0 uses control 0.
  EXPECT_EQ(ctl(kMain, 4), kAttempt);
  EXPECT_TRUE(ctl(kMain, 0).empty());
}

TEST_F(Rio3, PmSideTrainingOfADeadLaneFailsAfterSixteenTries) {
  open();
  qub_setkeyl(h(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  link->ends[kMain].dead = true;
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(rio3_reboot_pm(h(), 1, 0), -1);
    out = cap.text();
  }
  EXPECT_EQ(link->attempts[kMain], 16);
  EXPECT_EQ(out, "Reset RIO GEN3 PM2MB #16 port=1:0 00000000 00000000    00000000 00000000 00000000 00000000\n");
}

TEST_F(Rio3, ScramblingIsSwitchedOnAtBothEnds) {
  open();
  EXPECT_EQ(rio3_reboot_pm(h(), 1, 0), 0);
  // The main FPGA gets 0x80 only after its training try. The PM does not train here, so 0x80 is
  // its only value. The lists are kept per end and do not show which end was switched first.
  std::vector<uint32_t> mb = kAttempt;
  mb.push_back(0x80);
  EXPECT_EQ(ctl(kMain, 0), mb);
  EXPECT_EQ(ctl(kPm, 0), std::vector<uint32_t>{0x80});
}

TEST_F(Rio3, FailedScrambledCheckWithAMainboardThatCannotRetrainFails) {
  open();
  link->ends[kMain].scramble_fails = true;
  link->ends[kPm].dead = true;
  EXPECT_EQ(rio3_reboot_pm(h(), 1, 0), -1);
  // Eight retrains from the mainboard side use up 16 tries each, 128 in all. None succeeds, so
  // training from the PM side is not started again and the main FPGA stays at one attempt.
  EXPECT_EQ(link->attempts[kPm], 8 * 16);
  EXPECT_EQ(link->attempts[kMain], 1);
}

TEST_F(Rio3, RestartsAfterSuccessfulRetrainsAreBounded) {
  open();
  // The PM end still works here, so each retrain succeeds and the sequence starts over. Without a
  // limit on restarts this fault would keep it looping.
  link->ends[kMain].scramble_fails = true;
  EXPECT_EQ(rio3_reboot_pm(h(), 1, 0), -1);
  // The first pass and 16 restarts, each ending in a retrain at its first try.
  EXPECT_EQ(link->attempts[kMain], 17);
  EXPECT_EQ(link->attempts[kPm], 17);
}

TEST_F(Rio3, DumpShowsBothLanes) {
  open();
  auto& s = bus->space(kPm);
  s[0x200010] = 0x52494F33;
  s[0x200014] = 0x22DD33CC;
  // The counters are bytes of the status word, lowest first: 0xFC030201 gives TxPkts 01, RxPkts 02
  // and RxErrs 03, and the top byte shows only in Stat.
  s[0x200008] = 0xFC030201;
  s[0x200018] = 0x11;
  s[0x20000C] = 0x00060504;
  s[0x20001C] = 0x22;
  // Each lane has four words, 4 bytes apart, in blocks 0x10 apart: k = 3 fills 0x20002C and
  // 0x20003C.
  for (uint32_t k = 0; k < 4; ++k) {
    s[0x200020 + 4 * k] = 0xA0 + k;
    s[0x200030 + 4 * k] = 0xB0 + k;
  }
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(dump_rio(h(), 1), 0);
    out = cap.text();
  }
  EXPECT_EQ(out,
            "RIO Port=1 Sig=52494f33 Pattern=22dd33cc\n"
            "RIO Port=0 Stat=fc030201 : TxPkts=01 : RxPkts=02 : RxErrs=03 : Data=00000011 "
            "[ 000000a0  000000a1  000000a2  000000a3 ]\n"
            "RIO Port=1 Stat=00060504 : TxPkts=04 : RxPkts=05 : RxErrs=06 : Data=00000022 "
            "[ 000000b0  000000b1  000000b2  000000b3 ]\n");
}

} // namespace
