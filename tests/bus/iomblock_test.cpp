// Module command blocks: queueing and merging, the execute handshake on the
// simulated module (send order, statuses, resends, time-out), reads, CRC,
// the state write-back, the dump, and the node message that runs a block.
#include <string>
#include <vector>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "iom/iom_fixture.h"
#include "os/clock.h"

namespace {

using iomtest::ModCard;
using qor::sim::ModFault;

constexpr uint32_t kSel = 0x00410000u; // port 1's select: chain 0x41, class 0

// The default initializers of p and mod read m, and members initialize in declaration order, so m
// has to stay declared first.
struct BlockTest : ::testing::Test {
  ModCard m{iomtest::series5(), "IOM1=A2D14,IOM2=NONE"};
  QUBSTRUCT* p = m.p();
  qor::sim::SoftModule& mod = m.mod(1);
  // Copies the first iomcmdn words of the pending block, so a later flush or iom_init does not
  // change a result already taken.
  std::vector<uint32_t> queued() { return {p->iomcmd, p->iomcmd + p->iomcmdn}; }
  // The data writes of card command 16 through the window, as (address, value, bytes).
  struct W {
    uint32_t addr, value, bytes;
    bool operator==(const W&) const = default;
  };
  std::vector<W> window_writes() {
    // Replays the card commands in order: a write to window offset 0x104 sets the current address,
    // and a write to 0x100 is recorded at that address. A 4-byte data write moves the address on
    // by 4, which is how consecutive block words get 0xFD000410, 0xFD000414 and so on. A 1-byte
    // write leaves it where it was.
    std::vector<W> out;
    uint32_t at = 0;
    for (const auto& e : m.cmds(16)) {
      if (e.cmd[1] == (kSel | 0x104)) at = e.cmd[2];
      else if (e.cmd[1] == (kSel | 0x100)) {
        out.push_back({at, e.cmd[2], e.cmd[3]});
        if (e.cmd[3] == 4) at += 4;
      }
    }
    return out;
  }
  size_t control_reads() {
    // A read command does not carry the module address, so the last address written through 0x104
    // is tracked across the mixed stream of commands 16 and 17. Reads are counted while that
    // address is the control word, 0xFD000400.
    size_t n = 0;
    uint32_t at = 0;
    for (const auto& e : m.c.sim.commands()) {
      if (e.cmd[0] == 16 && e.cmd[1] == (kSel | 0x104)) at = e.cmd[2];
      if (e.cmd[0] == 17 && at == 0xFD000400u) ++n;
    }
    return n;
  }
};

// A 1-byte write to an address that fits 16 bits packs into one word: value in the top byte,
// address in the middle, 0x03 at the bottom, so 0x5A to 0x40 gives 0x5A004003. Address 0x10000
// does not fit, so it takes the two-word form: address shifted left by 8, byte count in bits 4 to
// 7, code 2 in the low nibble, then the value.
TEST_F(BlockTest, ByteWritesAndPlainWrites) {
  iom_init(p);
  EXPECT_EQ(iom_wr(p, 1, 0x40, 0x5A, 1), 1);
  EXPECT_EQ(iom_wr(p, 1, 0x10000, 0x12, 1), 1);
  EXPECT_EQ(iom_wr(p, 1, 0x20, 0x1234, 2), 2);
  // The value is cut to its low byte: 0x1FF is queued as 0xFF.
  iom_wrb(p, 1, 0xFFFF, 0x1FF);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x5A004003, 0x01000012, 0x12, 0x00002022, 0x1234, 0xFFFFFF03}));
  std::string out = qor::test::captured([&] { EXPECT_EQ(iom_wr(p, 1, 0x20, 1, 3), -1); });
  EXPECT_EQ(out, "Err: iom_wr of 3 bytes refused\n");
  // The refused write must leave the six queued words as they were.
  EXPECT_EQ(p->iomcmdn, 6);
}

// Consecutive 4-byte writes to one address share one command word, whose low nibble turns from 2
// to 4 and whose next nibble holds the word count minus one. That nibble ends at 0xF, so a run
// holds 16 words: of 17 writes, the last starts a new command, 0x00012342.
TEST_F(BlockTest, RepeatedWritesMerge) {
  iom_init(p);
  for (uint32_t i = 0; i < 17; ++i) iom_wr(p, 1, 0x123, int32_t(0x100 + i), 4);
  std::vector<uint32_t> want = {0x000123F4};
  for (uint32_t i = 0; i < 16; ++i) want.push_back(0x100 + i);
  want.push_back(0x00012342);
  want.push_back(0x110);
  EXPECT_EQ(queued(), want);

  iom_init(p);
  iom_wr(p, 1, 0x123, 0x77, 1); // a byte write does not start a run
  // The first value equals its own command word, so a merge that looked for the command by content
  // could pick the data word instead. The third write must still turn the true command into
  // 0x00012314, a run of two.
  iom_wr(p, 1, 0x123, 0x00012342, 4);
  iom_wr(p, 1, 0x123, 0x00012342, 4); // data that looks like the command stays data
  iom_wr(p, 1, 0x124, 5, 4);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x77012303, 0x00012314, 0x00012342, 0x00012342, 0x00012442, 5}));
}

TEST_F(BlockTest, FullBlockIsRunFirst) {
  iom_init(p);
  // Distinct addresses below 0x10000 keep these writes at one word each, which fills the block to
  // exactly 247.
  for (int i = 0; i < 247; ++i) iom_wr(p, 1, uint32_t(0x100 + i), i & 0xFF, 1);
  ASSERT_EQ(p->iomcmdn, 247);
  // This address needs the two-word form, and 247 + 2 would pass 248. The 247 pending words run
  // first and the new write opens an empty block, so a command is not split across two blocks.
  EXPECT_EQ(iom_wr(p, 1, 0x20000, 9, 1), 1);
  EXPECT_EQ(mod.blocks_run, 1);
  ASSERT_EQ(mod.blocks.size(), 1u);
  EXPECT_EQ(mod.blocks[0].size(), 247u);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x02000012, 9}));
  // Delays: one word each, the block run first above 248 words.
  iom_init(p);
  EXPECT_EQ(iom_dly(p, 1, 100), 0);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x6405}));
  // With the delay of 100 already queued, these bring the block to 249 words: the last one finds
  // 248, which is not yet above the limit. The next delay finds 249 and runs the block.
  for (int i = 0; i < 248; ++i) iom_dly(p, 1, 1);
  EXPECT_EQ(p->iomcmdn, 249);
  iom_dly(p, 1, 2);
  EXPECT_EQ(queued(), (std::vector<uint32_t>{0x205}));
  EXPECT_EQ(mod.blocks_run, 2);
}

TEST_F(BlockTest, EmptyBlockSendsNothing) {
  iom_init(p);
  m.clear();
  EXPECT_EQ(iom_exec(p, 1), 0);
  EXPECT_TRUE(m.cmds().empty());
}

// The order is the handshake: the control word is first set to the tag 0x5A70 with a zero low
// half, then the command words go to 0xFD000410 onwards, then the check word to 0xFD000404. The
// closing one-byte write of 2 to the control word starts the run, so it must come after the block
// and its check word are in place. Being one byte wide, it leaves the tag in the upper half
// intact.
TEST_F(BlockTest, SendOrderAndCheckWord) {
  iom_init(p);
  iom_wr(p, 1, 0x123, int32_t(0xDEADBEEF), 4);
  m.clear();
  EXPECT_EQ(iom_exec(p, 1), 0);
  const std::vector<W> want = {
      {0xFD000400, 0x5A700000, 4}, {0xFD000410, 0x00012342, 4}, {0xFD000414, 0xDEADBEEF, 4},
      {0xFD000404, 0x84DC9DAF, 4}, {0xFD000400, 2, 1},
  };
  EXPECT_EQ(window_writes(), want);
  EXPECT_EQ(mod.blocks_run, 1);
  EXPECT_EQ(mod.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x123, 0xDEADBEEF}}));
  EXPECT_EQ(p->iomcmdn, 0);
  // A lower bound, since the number of polls until the module answers is not part of what this
  // test fixes.
  EXPECT_GE(control_reads(), 1u);
}

// The reply's low half is a signed 16-bit status while the upper half still carries the tag:
// 0x5a70fffd is -3. A negative status under the right tag is final, so there is one trigger and no
// resend, and the queue is emptied despite the failure.
TEST_F(BlockTest, NegativeStatusRunsOnce) {
  mod.fault = ModFault::NegativeStatus;
  iom_init(p);
  iom_wr(p, 1, 0x10, 1, 4);
  std::string out = qor::test::captured([&] { EXPECT_EQ(iom_exec(p, 1), -3); });
  EXPECT_EQ(out, "Problem with IO port=1 configuration block exec=-3 hex=5a70fffd\n");
  EXPECT_EQ(mod.triggers, 1);
  EXPECT_EQ(mod.blocks_run, 1);
  EXPECT_EQ(p->iomcmdn, 0);
  // A block the module finds damaged is refused at once too.
  mod.fault = ModFault::BadCheck;
  iom_wr(p, 1, 0x10, 1, 4);
  out = qor::test::captured([&] { EXPECT_EQ(iom_exec(p, 1), -2); });
  EXPECT_EQ(out, "Problem with IO port=1 configuration block exec=-2 hex=5a70fffe\n");
  // The trigger count rises while blocks_run stays at 1: the module was started but refused the
  // block before executing it.
  EXPECT_EQ(mod.triggers, 2);
  EXPECT_EQ(mod.blocks_run, 1);
}

// 0xdead0002 lacks the 0x5A70 tag, so its low half is not accepted as a status and the block is
// sent again. After four sends the call fails, with one message per send, and the queue is still
// cleared.
TEST_F(BlockTest, ForeignTagSendsFourTimes) {
  mod.fault = ModFault::ForeignTag;
  iom_init(p);
  iom_wr(p, 1, 0x10, 1, 4);
  int r = 0;
  std::string out = qor::test::captured([&] { r = iom_exec(p, 1); });
  EXPECT_LT(r, 0);
  EXPECT_EQ(mod.triggers, 4);
  EXPECT_EQ(mod.blocks_run, 0);
  std::string line = "Problem with IO port=1 configuration block exec=2 hex=dead0002\n";
  EXPECT_EQ(out, line + line + line + line);
  EXPECT_EQ(p->iomcmdn, 0);
}

TEST_F(BlockTest, SilentModuleTimesOut) {
  mod.fault = ModFault::Silent;
  iom_init(p);
  iom_wr(p, 1, 0x10, 1, 4);
  m.clear();
  const uint64_t t0 = qor::os::clock().now_us();
  int r = 0;
  std::string out = qor::test::captured([&] { r = iom_exec(p, 1); });
  const uint64_t spent = qor::os::clock().now_us() - t0;
  EXPECT_LT(r, 0);
  // The i value is 0x5A700002 in decimal: the control word exactly as the host left it, with tag
  // and start value 2 unanswered.
  EXPECT_EQ(out, "Err: timeout from JVM command cnt=2 i=1517289474 hbt=0 hbt=0\n");
  // Exactly one round of 1000 polls, so a time-out, unlike a foreign tag, is not followed by a
  // resend.
  EXPECT_EQ(control_reads(), 1000u);
  EXPECT_GE(spent, 1000000u); // 1000 polls of 1 ms, virtual
  EXPECT_LT(spent, 1100000u);
  EXPECT_EQ(p->iomcmdn, 0);
  EXPECT_EQ(mod.blocks_run, 0);
  // A block that outlasts the polls ends the same way.
  mod.fault = ModFault::Slow;
  iom_wr(p, 1, 0x10, 1, 4);
  out = qor::test::captured([&] { r = iom_exec(p, 1); });
  EXPECT_LT(r, 0);
  EXPECT_EQ(out.rfind("Err: timeout from JVM command cnt=2 i=1517289474 hbt=", 0), 0u) << out;
}

TEST_F(BlockTest, ReadsAndCrc) {
  mod.regs[0x300] = 0x11223344;
  iom_init(p);
  iom_wr(p, 1, 0x301, 0x55, 1);
  EXPECT_EQ(uint32_t(iom_rd(p, 1, 0x300, 4)), 0x11223344u);
  // A read is appended to the pending block and runs it at once, so the earlier byte write takes
  // effect before the read. In 0x00030041 the address is 0x300, the byte count 4 and the read code
  // 1.
  EXPECT_EQ(mod.blocks.back(), (std::vector<uint32_t>{0x55030103, 0x00030041}));
  // A 2-byte read returns the low half of the register.
  EXPECT_EQ(iom_rd(p, 1, 0x300, 2), 0x3344);
  EXPECT_EQ(iom_crc(p, 1, 0x17), 0x5C);
  EXPECT_EQ(mod.blocks.back(), (std::vector<uint32_t>{0x1708}));
  EXPECT_EQ(p->iomcmdn, 0);
}

TEST_F(BlockTest, WindowAddressOutsideIsReportedAndUsed) {
  m.clear();
  std::string out = qor::test::captured([&] {
    iom_jvm_wr(p, 1, 0x00000400, 7, 4);
    iom_jvm_rd(p, 1, 0x12000000, 4);
    const int32_t w[2] = {1, 2};
    iom_jvm_wrm(p, 1, 0x00000410, w, 8);
  });
  EXPECT_EQ(out,
            "Uh oh. Bad address=00000400 for iom_jvm_wr\n"
            "Uh oh. Bad address=12000000 for iom_jvm_rd\n"
            "Uh oh. Bad address=00000410 for iom_jvm_wrm\n");
  // The bad address is reported but not replaced: the first card command still loads 0x400 into
  // the window's address register.
  auto c16 = m.cmds(16);
  ASSERT_GE(c16.size(), 2u);
  EXPECT_EQ(c16[0].cmd[1], kSel | 0x104);
  EXPECT_EQ(c16[0].cmd[2], 0x400u);
  EXPECT_EQ(c16[0].cmd[3], 2u);
}

TEST_F(BlockTest, StateWriteBack) {
  int32_t* b = iom_alloc_state(p, 1, 12);
  ASSERT_NE(b, nullptr);
  b[1] = 0x11223344;
  b[2] = 0x55667788;
  m.clear();
  // Twelve bytes make three words. The low byte of word 0 keeps that count while the upper 24 bits
  // are filled with the checksum, and the finished word also goes to the card's cache word at
  // 0x1F0.
  EXPECT_EQ(iom_set_state(p, 1), 3);
  EXPECT_EQ(uint32_t(b[0]), 0x81F90B03u);
  EXPECT_EQ(mod.word(0xFD000000), 0x81F90B03u);
  EXPECT_EQ(mod.word(0xFD000004), 0x11223344u);
  EXPECT_EQ(mod.word(0xFD000008), 0x55667788u);
  EXPECT_EQ(m.c.card->peek(0x1F0), 0x81F90B03u);
  m.clear();
  // The block is unchanged and the cache word matches, so the call returns the count with no
  // window traffic.
  EXPECT_EQ(iom_set_state(p, 1), 3);
  EXPECT_TRUE(m.cmds(16).empty());
  EXPECT_TRUE(m.cmds(17).empty());
  // The cache word cleared (a module reload): the module's word 0 decides.
  m.c.card->poke(0x1F0, 0);
  m.clear();
  EXPECT_EQ(iom_set_state(p, 1), 3);
  // One read of the module's word 0 finds the same checksum, which is enough to skip the write.
  EXPECT_EQ(m.cmds(17).size(), 1u);
  EXPECT_EQ(window_writes().size(), 0u);
  std::string out = qor::test::captured([&] {
    EXPECT_EQ(iom_set_state(p, 3), -1);
    EXPECT_EQ(iom_set_state(p, 2), -1);
  });
  EXPECT_EQ(out, "Illegal port=3 in iom_set_state\nNo current state for port=2 in iom_set_state \n");
}

TEST_F(BlockTest, StateDump) {
  mod.set_word(0xFD000000, 0x12345602);
  mod.set_word(0xFD000004, 0xCAFEF00D);
  int n = 0;
  std::string out = qor::test::captured([&] { n = iom_dump_state(p, 1); });
  EXPECT_EQ(n, 2);
  const std::string head = "IOM State Structure for port=1 type=A2Dr14 id=00 addr=fd000000 hbt=";
  ASSERT_EQ(out.rfind(head, 0), 0u) << out;
  // The length comes from the low byte of word 0, here 2, and the offsets count words, not bytes.
  EXPECT_NE(out.find("\n  Offset=0000 ChkSum=12345602\n  Offset=0001 OpData=cafef00d\n"), std::string::npos) << out;
}

TEST_F(BlockTest, ModuleKeyEntry) {
  int32_t v = 3;
  {
    ModCard other(iomtest::series5(), "IOM1=A2D13,IOM2=NONE"); // no family takes its keys
    // Both modules return -1, so the return value cannot tell the cases apart; the message checked
    // below shows that the pavik driver was reached.
    EXPECT_EQ(iom_setkey(other.p(), 1, KEY_GAIN, &v), -1);
  }
  // The pavik driver takes the key; with no state block set up it refuses it.
  std::string out = qor::test::captured([&] { EXPECT_EQ(iom_setkey(p, 1, KEY_GAIN, &v), -1); });
  EXPECT_NE(out.find("PAVIK: no state block for port=1 in pavik_setkey"), std::string::npos) << out;
}

TEST_F(BlockTest, NodeMessageRunsTheBlock) {
  iom_init(p);
  iom_wr(p, 1, 0x44, 0x99, 1);
  uint32_t buf[2] = {};
  EXPECT_EQ(qub_msg(p, 3, 14, 0, buf, 0, 0, 1), 0);
  EXPECT_EQ(mod.blocks_run, 1);
  EXPECT_EQ(mod.regs[0x44], 0x99u);
  EXPECT_EQ(p->iomcmdn, 0);
}

TEST(BlockFifo, FamilyEightSendsTheBlockThroughTheFifo) {
  ModCard m(iomtest::CardDesc::of_type(8, 2), "IOM1=A2D14,IOM2=NONE");
  QUBSTRUCT* p = m.p();
  iom_init(p);
  // Six different addresses prevent merging, so the block is 12 words, the 48 bytes expected below
  // as one burst.
  for (uint32_t i = 0; i < 6; ++i) iom_wr(p, 1, 0x500 + i, int32_t(i), 4);
  m.clear();
  EXPECT_EQ(iom_exec(p, 1), 0);
  EXPECT_EQ(m.mod().blocks_run, 1);
  EXPECT_EQ(m.mod().regs[0x505], 5u);
  bool burst = false;
  for (const auto& e : m.cmds(16)) burst |= (e.cmd[1] & 0xFFFF) == 0x100 && e.cmd[3] == 48;
  EXPECT_TRUE(burst);
}

} // namespace

namespace {

// Ports count from 1 and sites from 0: with the module on IOM2 alone, port 2 must reach site 1
// while site 0 stays empty.
TEST(BlockDescribed, CardDescriptionFitsTheModule) {
  iomtest::CardDesc d = iomtest::series5();
  d.modules[1].soft = true;
  qor::test::OpenedCard c(d, qor::test::Opening{.items = "IOM1=NONE,IOM2=A2D14"});
  ASSERT_TRUE(c.handle);
  ASSERT_EQ(c.card->modules().site(0), nullptr);
  ASSERT_NE(c.card->modules().site(1), nullptr);
  iom_init(&c.h);
  iom_wr(&c.h, 2, 0x33, 0x44, 1);
  EXPECT_EQ(iom_exec(&c.h, 2), 0);
  EXPECT_EQ(c.card->modules().site(1)->regs[0x33], 0x44u);
}

} // namespace
