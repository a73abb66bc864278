/*
 * Pins down how a JTAG request turns into card commands: first the select word that getJTAGsel
 * derives from the port and the opened modules, then the pattern that closes a shift, then whole
 * shifts. The shift tests open a simulated card, wrap its handle in a FakeCard, add devices to its
 * chains where an answer is needed, call jtag::shift and compare the recorded commands with a
 * hand-written list. Order and exact values are therefore part of the contract. FakeCard appends
 * to cmds until it is cleared, so checking the list of a second shift needs a clear first.
 */
#include <gtest/gtest.h>

#include "device/jtag.h"
#include "device/jtag_fixture.h"
#include "os/clock.h"

using qortest::Cmd;
using qortest::FakeCard;
using qortest::sim_handle;
namespace jtag = qor::device::jtag;

namespace {

// One opened card and the select word expected for a port. The module codes are signed because
// some classes are negative, such as -3 for A2D, and 0 means an empty site. code is compared with
// bits 16 to 28 of the word and cls with the top three bits.
struct SelCase {
  const char* what;
  int type;
  uint8_t revision;
  int8_t mtype1, mrev1, mtype2, mrev2;
  uint8_t pm1, pm2;
  int port;
  uint32_t code;
  int cls;
};

// For ports 1 to 3 the module class and revision decide both results. An A2D at revision 1 gives
// 0x41 with class 1, revision 15 keeps 0x41 but drops to class 0, and revision 20 moves to 0x11
// with class 3. Port 3 covers both sites, yet its class follows site 1 alone: A2D beside RFXD
// yields class 1, although port 2 on the same card yields 0. A changed revision threshold shows up
// as one of these neighbouring rows failing.
const SelCase kSel[] = {
    {"main FPGA family 0", 5, 0, 0, 0, 0, 0, 0, 0, 0, 0x1010, 2},
    {"main FPGA family 7", 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x1010, 0},
    {"main FPGA family 8", 8, 5, 0, 0, 0, 0, 0, 0, 0, 0x1030, 0},
    {"main FPGA family 8 rev 10", 8, 10, 0, 0, 0, 0, 0, 0, 0, 0x1030, 3},
    {"main FPGA family 9", 9, 0, 0, 0, 0, 0, 0, 0, 0, 0x1010, 3},
    {"site 1 plain module", 5, 0, -3, 1, 0, 0, 0, 0, 1, 0x41, 1},
    {"site 1 RF module (own processor)", 5, 0, -20, 1, 0, 0, 0, 0, 1, 0x41, 0},
    {"site 2 judged on site 2", 5, 0, -3, 1, -20, 1, 0, 0, 2, 0x42, 0},
    {"both sites judged on site 1", 5, 0, -3, 1, -20, 1, 0, 0, 3, 0x341, 1},
    {"site 1 class 13 rev 6 replaces", 5, 0, 13, 6, 0, 0, 0, 0, 1, 0x11, 1},
    {"class 26 rev 2 replaces site 2", 5, 0, 26, 2, 0, 0, 0, 0, 2, 0x12, 1},
    {"class 31 rev 1 replaces both", 5, 0, 31, 1, 0, 0, 0, 0, 3, 0x311, 1},
    {"class 26 rev 1 keeps", 5, 0, 26, 1, 0, 0, 0, 0, 1, 0x41, 1},
    {"A2D rev 20: replaced, class 3", 5, 0, -3, 20, 0, 0, 0, 0, 1, 0x11, 3},
    {"A2D rev 15 has a processor", 5, 0, -3, 15, 0, 0, 0, 0, 1, 0x41, 0},
    {"LB2D rev 2 has none", 5, 0, -18, 2, 0, 0, 0, 0, 1, 0x41, 1},
    {"D2AWG rev 3 has one", 5, 0, 27, 3, 0, 0, 0, 0, 1, 0x41, 0},
    {"port 4", 5, 0, 0, 0, 0, 0, 0, 0, 4, 0x1040, 0},
    {"port 5", 5, 0, 0, 0, 0, 0, 0, 0, 5, 0x1098, 0},
    {"port 7", 5, 0, 0, 0, 0, 0, 0, 0, 7, 0x403, 0},
    {"port 8", 5, 0, 0, 0, 0, 0, 0, 0, 8, 0x804, 0},
    {"port 9", 5, 0, 0, 0, 0, 0, 0, 0, 9, 0x49, 0},
    {"PM0 no PM", 5, 0, 0, 0, 0, 0, 0, 0, 10, 0x1010, 1},
    {"PM1 HESTRA", 5, 0, 0, 0, 0, 0, 1, 0, 11, 0x23, 1},
    {"PM1 ORVEK", 5, 0, 0, 0, 0, 0, 10, 0, 11, 0x13, 3},
    {"PM1 HESTRAX", 5, 0, 0, 0, 0, 0, 2, 0, 11, 0x13, 2},
    {"PM1 JADRIK", 5, 0, 0, 0, 0, 0, 4, 0, 11, 0x23, 1},
    {"PM1 MORVAN", 5, 0, 0, 0, 0, 0, 8, 0, 11, 0x13, 1},
    {"PM1 NALVIK", 5, 0, 0, 0, 0, 0, 9, 0, 11, 0x13, 1},
    {"PM1 ILVAN", 5, 0, 0, 0, 0, 0, 3, 0, 11, 0x03, 1},
    {"PM1 test type", 5, 0, 0, 0, 0, 0, 156, 0, 11, 0x03, 1},
    {"PM2 by site 2", 5, 0, 0, 0, 0, 0, 1, 2, 12, 0x14, 2},
    {"all PMs by site 1", 5, 0, 0, 0, 0, 0, 8, 1, 15, 0xC13, 1},
};

// The items that open a card with the case's modules and processor modules.
std::string items_of(const SelCase& c) {
  // Shared by the module and processor-module tables, which map the numeric codes of a case to the
  // names that the item string takes.
  struct Name {
    int code;
    const char* name;
  };
  // A module code used in kSel needs an entry here, or its case fails with the message below.
  static constexpr Name kModules[] = {{-3, "A2D"},   {-20, "RFXD"}, {13, "DXSNT"}, {26, "DXTGS"},
                                      {31, "DXTGV"}, {-18, "LB2D"}, {27, "D2AWG"}};
  // A code absent from this table is left out of the string without a message; the pmtype
  // assertions in ChainCodeAndClass are what catch it.
  static constexpr Name kPms[] = {{1, "HESTRA"}, {2, "HESTRAX"}, {3, "ILVAN"},  {4, "JADRIK"},
                                  {8, "MORVAN"}, {9, "NALVIK"},  {10, "ORVEK"}, {156, "TEST"}};
  // The revision is appended straight to the name, so code -3 with revision 20 becomes "A2D20". An
  // empty site becomes "NONE" and its revision is ignored.
  auto module = [](int code, int rev) -> std::string {
    if (code == 0) return "NONE";
    for (const Name& n : kModules)
      if (n.code == code) return n.name + std::to_string(rev);
    // ADD_FAILURE marks the test as failed but does not stop it, hence the return that follows.
    ADD_FAILURE() << "no module name for class " << code;
    return "";
  };
  // Both sites are written out even when empty. The row for all PMs, with pm1 = 8 and pm2 = 1,
  // ends up as "IOM1=NONE,IOM2=NONE,PM1=MORVAN,PM2=HESTRA".
  std::string s = "IOM1=" + module(c.mtype1, c.mrev1) + ",IOM2=" + module(c.mtype2, c.mrev2);
  int site = 1;
  for (int pm : {int(c.pm1), int(c.pm2)}) {
    for (const Name& n : kPms)
      if (pm != 0 && n.code == pm) s += ",PM" + std::to_string(site) + "=" + n.name;
    // Advances for an absent processor module too, so that the second code is still written as PM2
    // when the first is 0.
    ++site;
  }
  return s;
}

class SelectWord : public testing::TestWithParam<SelCase> {};

// Opens the card from the generated items and first asserts that the handle holds the intended
// modules. Without that step a wrong item string would look like a wrong select word.
TEST_P(SelectWord, ChainCodeAndClass) {
  const SelCase& c = GetParam();
  auto h = sim_handle(c.type, c.revision, items_of(c));
  ASSERT_TRUE(h.opened()) << c.what;
  ASSERT_EQ(h->mtype[0], c.mtype1) << c.what;
  ASSERT_EQ(h->mrev[0], c.mrev1) << c.what;
  ASSERT_EQ(h->mtype[1], c.mtype2) << c.what;
  ASSERT_EQ(h->mrev[1], c.mrev2) << c.what;
  ASSERT_EQ(h->pmtype[0], c.pm1) << c.what;
  ASSERT_EQ(h->pmtype[1], c.pm2) << c.what;
  const uint32_t jsel = getJTAGsel(h.get(), c.port);
  // For 0x20230000 the shift and mask leave 0x23, and the shift by 29 below leaves class 1.
  EXPECT_EQ((jsel >> 16) & 0x1FFF, c.code) << c.what;
  EXPECT_EQ(int(jsel >> 29), c.cls) << c.what;
  // The low half must be zero because the shift code fills it per command, with lane bits such as
  // 0xF or with a word count such as 17.
  EXPECT_EQ(jsel & 0xFFFF, 0u);
}

// Makes a separate test of each row, so a fatal assertion in one case does not hide the rest.
INSTANTIATE_TEST_SUITE_P(Table, SelectWord, testing::ValuesIn(kSel));

// An illegal port gives a select word of 0 and one line of output. Port -1 counts as illegal here,
// although jtag::shift accepts it and picks a port itself. jsel starts at 1 so that the 0 must
// come from the call.
TEST(SelectWord, IllegalPortIsReported) {
  auto h = sim_handle(5);
  for (int port : {6, 16, -1, 99}) {
    uint32_t jsel = 1;
    std::string out = qor::test::captured([&] { jsel = getJTAGsel(h.get(), port); });
    EXPECT_EQ(jsel, 0u);
    EXPECT_EQ(out, "Illegal JTAG port=" + std::to_string(port) + "\n");
  }
}

// The class in the top three bits alone decides the position. The filler 0x1234F0F stays below bit
// 29 and must not influence it. Classes 1 and 3 share position 18 and length 10.
TEST(SelectWord, InstructionPositionAndLength) {
  const int cbs[4] = {22, 18, 14, 18}, ir[4] = {6, 10, 14, 10};
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(getJTAGcbs(c << 29 | 0x1234F0Fu), cbs[c]);
    EXPECT_EQ(jtag::irlen(int(c)), ir[c]);
  }
}

// Inputs of jtag::tail and the fields expected back. The last two values matter only when ok is
// true.
struct TailCase {
  int bits;
  bool read;
  int option;
  bool ok, form80;
  uint32_t pattern, lanes;
};
// In the longer form a 0xFF byte follows the byte holding 0x80, so 8 bits give 0xFF80 and two
// lanes, 0x3. The form80 rows end at the 0x80 byte: 8 bits give 0x80 and lane 0x1. At 32 bits no
// byte is left for 0xFF, so form80 applies even with option 0. Reads repeat the lane mask eight
// bits higher, turning 0x3 into 0x303.
const TailCase kTail[] = {
    {8, false, 0, true, false, 0xFF80, 0x3},
    {16, false, 0, true, false, 0xFF8000, 0x7},
    {24, false, 0, true, false, 0xFF800000, 0xF},
    {32, false, 0, true, true, 0x80000000, 0xF},
    {8, false, 2, true, true, 0x80, 0x1},
    {16, false, 2, true, true, 0x8000, 0x3},
    {24, false, 2, true, true, 0x800000, 0x7},
    {8, true, 0, true, false, 0xFF80, 0x303},
    {16, true, 0, true, false, 0xFF8000, 0x707},
    {24, true, 0, true, false, 0xFF800000, 0xF0F},
    {32, true, 0, true, true, 0x80000000, 0xF0F},
    {8, true, 9, true, true, 0x80, 0x101},
    {16, true, 9, true, true, 0x8000, 0x303},
    {24, true, 9, true, true, 0x800000, 0x707},
    {1, false, 0, false, false, 0, 0},
    {12, true, 0, false, false, 0, 0},
};

TEST(Tail, PatternsAndLanes) {
  for (const TailCase& c : kTail) {
    jtag::Tail t = jtag::tail(c.bits, c.read, c.option);
    EXPECT_EQ(t.ok, c.ok) << c.bits;
    // A refused length promises nothing about the remaining fields, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(t.form80, c.form80) << c.bits << " read=" << c.read << " opt=" << c.option;
    EXPECT_EQ(t.pattern, c.pattern) << c.bits << " read=" << c.read << " opt=" << c.option;
    EXPECT_EQ(t.lanes, c.lanes) << c.bits << " read=" << c.read << " opt=" << c.option;
  }
}

// A series-5 card with a HESTRA processor module in site 1: port 11 has
// select word 0x20230000 (class 1, instructions at bit 18).
struct Hestra : testing::Test {
  qortest::SimHandle h = sim_handle(5, 0, "IOM=TEST,PM1=HESTRA");
  // Must stay declared after h, since members are initialised in declaration order and the card
  // takes its handle from h.
  FakeCard card{h.get()};
  static constexpr uint32_t J = 0x20230000u;
  void SetUp() override {
    ASSERT_EQ(h->pmtype[0], 1);
    ASSERT_EQ(h->npm, 1);
    qor::sim::JtagDevice d;
    d.idcode = 0x1124A093;
    d.usercode = 0x00C0FFEE;
    d.irlen = 10;
    // The device is keyed by the chain code, bits 16 to 28 of J. Its instruction length of 10
    // matches class 1.
    card.chains.add(0x23, d);
  }
  // An IDCODE read from a word holding `preset`: one instruction, one
  // 32-bit tail and the return to idle, under one hold of the card lock.
  void idcode_read(uint32_t preset, uint32_t read) {
    // The buffer works in both directions: its old content goes out as the data of the tail
    // command and the bits read replace it. A negative bit count asks for a read.
    uint32_t word = preset;
    EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC9, &word, -32, 0), 0);
    // The instruction sits at bit 18, so 0x3FC9 << 18 gives 0xFF240000. The second command is the
    // 32-bit read tail from kTail, pattern 0x80000000 and lanes 0xF0F.
    const std::vector<Cmd> want = {
        {20, 0x380000DF, 0xFF240000, J | 0xF},
        {20, 0x80000000, preset, J | 0xF0F},
        {20, 255, 0, J | 1},
    };
    EXPECT_EQ(card.cmds, want);
    EXPECT_EQ(word, read);
    // One lock for the whole sequence keeps other users of the card from slipping a command
    // between the instruction and its data; depth 0 shows it was released.
    EXPECT_EQ(card.locks, 1);
    EXPECT_EQ(card.depth, 0);
  }
};

TEST_F(Hestra, IdcodeReadIsOneInstructionOneTailAndIdle) { idcode_read(0x5A71D, 0x1124A093u); }

// 96 bits make two whole words and a tail. The last word always goes through the tail command,
// even when the count divides evenly by 32.
TEST_F(Hestra, BoundaryScanWordTwoShiftsNinetySixBits) {
  uint32_t w[3] = {0, 0, 0};
  EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC1, w, -96, 0), 0);
  const std::vector<Cmd> want = {
      {20, 0x380000DF, 0xFF040000, J | 0xF}, {20, 0, 0, J | 0xF0F}, {20, 0, 0, J | 0xF0F},
      {20, 0x80000000, 0, J | 0xF0F},        {20, 255, 0, J | 1},
  };
  EXPECT_EQ(card.cmds, want);
  // The simulated chain gives each word a different value, wrapping at 32 bits, so swapped or
  // repeated words are noticed. Word 0 is the IDCODE itself.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(w[i], 0x1124A093u ^ uint32_t(0x9E3779B9u * i));
}

// The staged words travel in one transfer to card memory, and a single command then shifts them
// with the address in its second argument and the count 17 in the low bits of the select word. The
// rest, 0x1011 and 0x1012, goes out directly.
TEST_F(Hestra, LongWriteIsStagedThroughCardMemory) {
  std::vector<uint32_t> d(19);
  for (uint32_t i = 0; i < d.size(); ++i) d[i] = 0x1000 + i;
  EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC2, d.data(), 600, 0), 0);
  // 600 bits: 17 words (544 bits) staged, one whole word, a 24-bit tail.
  const std::vector<Cmd> want = {
      {20, 0x380000DF, 0xFF080000, J | 0xF},
      {20, 0xFFFFFFF5, 0x27A00, J | 17},
      {20, 0, 0x1011, J | 0xF},
      {20, 0xFF800000, 0x1012, J | 0xF},
  };
  EXPECT_EQ(card.cmds, want);
  ASSERT_EQ(card.transfers.size(), 1u);
  EXPECT_EQ(card.transfers[0], (Cmd{1, 0x27A00, 17, 1}));
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(card.mem[0x27A00 + i], 0x1000 + i);
}

// 1280 bits are 40 words: 32 staged, seven shifted singly and one in the tail. The first buffer
// word is put into card memory beforehand, so the staged read also sends out what the caller left
// there.
TEST_F(Hestra, LongReadIsStagedInBlocksOfThirtyTwoWords) {
  std::vector<uint32_t> w(40, 0);
  w[0] = 0xABCD;
  EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC1, w.data(), -1280, 0), 0);
  std::vector<Cmd> want = {
      {20, 0x380000DF, 0xFF040000, J | 0xF},
      {1, 0x27A00, 0xABCD, 0xFFFFFFFF},
      {20, 0xFFFFFFF4, 0x27A00, J | 32},
  };
  for (int i = 0; i < 7; ++i) want.push_back({20, 0, 0, J | 0xF0F});
  want.push_back({20, 0x80000000, 0, J | 0xF0F});
  want.push_back({20, 255, 0, J | 1});
  EXPECT_EQ(card.cmds, want);
  ASSERT_EQ(card.transfers.size(), 1u);
  EXPECT_EQ(card.transfers[0], (Cmd{-1, 0x27A00, 32, 1}));
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(w[i], 0x1124A093u ^ uint32_t(0x9E3779B9u * i)) << i;
}

// The length is not checked up front. 33 bits send the instruction and the whole word 7 before the
// single remaining bit is refused, so a failed shift can leave commands already issued. The lock
// is still released.
TEST_F(Hestra, ThirtyThreeBitsEndInABadTail) {
  uint32_t d[2] = {7, 1};
  int r = 0;
  std::string out = qor::test::captured([&] { r = jtag::shift(*h, card, 11, 0x3FC2, d, 33, 0); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "Bad number of bits=1 in qub_jtag\n");
  const std::vector<Cmd> want = {{20, 0x380000DF, 0xFF080000, J | 0xF}, {20, 0, 7, J | 0xF}};
  EXPECT_EQ(card.cmds, want);
  EXPECT_EQ(card.depth, 0);
}

// With a bit count of 0 a null buffer is accepted, and the instruction is followed directly by the
// return to idle.
TEST_F(Hestra, InstructionOnlyGoesBackToIdle) {
  EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC9, nullptr, 0, 0), 0);
  const std::vector<Cmd> want = {{20, 0x380000DF, 0xFF240000, J | 0xF}, {20, 255, 0, J | 1}};
  EXPECT_EQ(card.cmds, want);
}

// The simulated device keeps the written register between the two calls, and r starts at 0, so the
// value can only come from the chain.
TEST_F(Hestra, UserRegisterWriteThenRead) {
  uint32_t v = 0x13572468;
  EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC2, &v, 32, 0), 0);
  uint32_t r = 0;
  EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC2, &r, -32, 0), 0);
  EXPECT_EQ(r, 0x13572468u);
}

// Adding 0x200000 raises the chain code by 0x20, so 0x23 becomes 0x43 for this instruction while
// the class stays 1.
TEST_F(Hestra, InstructionThreeFFSevenMovesTheSelectWord) {
  EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FF7, nullptr, 0, 0), 0);
  EXPECT_EQ(card.cmds[0].l, (J + 0x200000u) | 0xF);
}

TEST_F(Hestra, SilentDeviceReadsAllOnes) {
  // The shift goes out as for a device that answers, and succeeds.
  card.chains.device(0x23)->silent = true;
  idcode_read(0, 0xFFFFFFFFu);
}

// The instruction 0xFE sits at bit 14 as class 2 demands, and both the command word and the idle
// command differ from those of the ordinary instructions.
TEST(JtagShift, PromInstructionUsesOptionNine) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  EXPECT_EQ(jtag::shift(*h, card, 0, 0x100FE, nullptr, 0, 0), 0);
  const uint32_t J = 0x50100000u; // main FPGA, family 0: class 2, instructions at bit 14
  const std::vector<Cmd> want = {{20, 0x380000F0, 0xFE << 14, J | 0xF}, {20, 1, 0, J | 1}};
  EXPECT_EQ(card.cmds, want);
}

// On class 3 one user-register request takes two instructions. 0x3C0E << 18 gives 0xF0380000,
// followed by a 16-bit tail with pattern 0x8000 and lanes 3; then 0x3C0C << 18 gives 0xF0300000
// and the 32-bit read follows. 0x3FC2 selects user1 and 0x3FC3 user2.
TEST(JtagShift, IntelMainFpgaUserRegisterOne) {
  auto h = sim_handle(9);
  FakeCard card(h.get());
  qor::sim::JtagDevice d;
  d.intel = true;
  d.irlen = 10;
  d.idcode = 0x2E250DD;
  d.user1 = 0xCAFEF00D;
  d.user2 = 0x0BADBEEF;
  card.chains.add(0x1010, d);
  const uint32_t J = 0x70100000u;
  uint32_t v = 0;
  EXPECT_EQ(jtag::shift(*h, card, 0, 0x3FC2, &v, -32, 0), 0);
  const std::vector<Cmd> want = {
      {20, 0x380000DF, 0xF0380000, J | 0xF}, {20, 0x8000, 0x8000, J | 3}, {20, 0x380000DF, 0xF0300000, J | 0xF},
      {20, 0x80000000, 0, J | 0xF0F},        {20, 255, 0, J | 1},
  };
  EXPECT_EQ(card.cmds, want);
  EXPECT_EQ(v, 0xCAFEF00Du);
  v = 0;
  jtag::shift(*h, card, 0, 0x3FC3, &v, -32, 0);
  EXPECT_EQ(v, 0x0BADBEEFu);
  v = 0;
  jtag::shift(*h, card, 0, 0x3FC9, &v, -32, 0);
  EXPECT_EQ(v, 0x2E250DDu);
}

// Port 4 reads the instruction lanes back, hence 0xF0F in the first command, and returns the
// captured 0x51 instead of 0. Callers must not take a nonzero result as failure here. The
// instruction 0x3FC9 is replaced by 254, placed at bit 12 and not at the 22 that getJTAGcbs gives
// for class 0.
TEST(JtagShift, ModuleChainReturnsTheCapturedInstruction) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  qor::sim::JtagDevice d;
  d.idcode = 0x28120DD;
  d.irlen = 10;
  card.chains.add(0x1040, d);
  const uint32_t J = 0x10400000u;
  uint32_t v = 0;
  EXPECT_EQ(jtag::shift(*h, card, 4, 0x3FC9, &v, -32, 0), 0x51);
  std::vector<Cmd> want = {
      {20, 0x380000DF, 254 << 12, J | 0xF0F},
      {20, 0x80000000, 0, J | 0xF0F},
      {20, 255, 0, J | 1},
  };
  EXPECT_EQ(card.cmds, want);
  EXPECT_EQ(v, 0x28120DDu);

  card.cmds.clear();
  qor::VirtualClock& vc = h.sim().virtual_clock();
  uint64_t t0 = vc.now_us();
  // The last argument is a wait in microseconds, measured on the card's virtual clock, so the test
  // does not sleep.
  EXPECT_EQ(jtag::shift(*h, card, 4, 0x3FC8, nullptr, 0, 250), 0x51);
  EXPECT_GE(vc.now_us() - t0, 250u);
  // Without data no idle command follows, unlike an instruction-only shift on port 11.
  want = {{20, 0x180000DF, 253 << 12, J | 0xF0F}};
  EXPECT_EQ(card.cmds, want);

  card.cmds.clear();
  EXPECT_EQ(jtag::shift(*h, card, 4, 0, nullptr, 0, 0), 0x51);
  want = {{20, 127, 0xFFFFFFFF, J | 0xF01}};
  EXPECT_EQ(card.cmds, want);
  EXPECT_EQ(card.depth, 0);
}

// The substituted instruction 254 and the read lanes mark the module path, here with the
// instruction at bit 20. No device is added to this chain, so just the first command is judged.
TEST(JtagShift, DiodeSiteTwoGoesThroughTheModulePath) {
  auto h = sim_handle(6, 0, "IOM1=NONE,IOM2=DIODE");
  ASSERT_EQ(h->mtype[1], 30);
  FakeCard card(h.get());
  uint32_t v = 0;
  jtag::shift(*h, card, 2, 0x3FC9, &v, -32, 0);
  ASSERT_FALSE(card.cmds.empty());
  EXPECT_EQ(card.cmds[0], (Cmd{20, 0x380000DF, 254u << 20, 0x20420F0Fu}));
}

// The whole read is one command, with no instruction, tail or idle step, and the requested
// instruction does not appear in it.
TEST(JtagShift, PortFiveReadsTheStatusWord) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  qor::sim::JtagDevice d;
  d.status = 0x600D;
  card.chains.add(0x1098, d);
  uint32_t v = 0;
  EXPECT_EQ(jtag::shift(*h, card, 5, 0x3FC9, &v, -32, 0), 0);
  const std::vector<Cmd> want = {{20, 0xFF0000FF, 0, 0x10980F0F}};
  EXPECT_EQ(card.cmds, want);
  EXPECT_EQ(v, 0x600Du);
}

// Port 7 has a select word (0x403 in kSel) but shift still refuses it without the link, while port
// 16 already fails in getJTAGsel and is refused even with the link. The two messages tell these
// stages apart.
TEST(JtagShift, UnsupportedPortShiftsNothing) {
  struct Case {
    int port;
    bool link; // the link accepts any port that has a chain
    const char* message;
  } cases[] = {
      {7, false, "Unsupported JTAG port=7\n"},
      {16, true, "Illegal JTAG port=16\n"},
  };
  for (const Case& k : cases) {
    auto h = sim_handle(5);
    FakeCard card(h.get());
    card.link = k.link;
    uint32_t v = 0;
    int r = 0;
    std::string out = qor::test::captured([&] { r = jtag::shift(*h, card, k.port, 0x3FC9, &v, -32, 0); });
    EXPECT_EQ(r, -1) << k.port;
    EXPECT_EQ(out, k.message);
    EXPECT_TRUE(card.cmds.empty()) << k.port;
    EXPECT_EQ(card.depth, 0) << k.port;
  }
}

// Both checks come before the first command, so unlike the 33-bit case nothing reaches the card.
TEST(JtagShift, RefusesShiftsBeyondTheMaximumAndMissingData) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  std::string out = qor::test::captured([&] {
    EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC9, nullptr, -32, 0), -1);
    uint32_t v = 0;
    EXPECT_EQ(jtag::shift(*h, card, 11, 0x3FC9, &v, QUB_JTAG_MAXBITS + 8, 0), -1);
  });
  EXPECT_NE(out.find("without a data buffer"), std::string::npos);
  EXPECT_NE(out.find("exceeds"), std::string::npos);
  EXPECT_TRUE(card.cmds.empty());
}

// Port -1 resolves by card series: chain code 0x23, class 1, on the series-4 card and 0x1010,
// class 2, on the series-5 card. The low 0xF is the lane mask of the instruction.
TEST(JtagShift, NegativePortIsPmOneOnSeriesFourAndMainOnSeriesFive) {
  auto h4 = sim_handle(4, 0, "IOM=TEST,MPM=1,PM1=HESTRA"); // a series-4 card given a PM site
  ASSERT_EQ(h4->pmtype[0], 1);
  FakeCard c4(h4.get());
  jtag::shift(*h4, c4, -1, 0x3FC9, nullptr, 0, 0);
  EXPECT_EQ(c4.cmds[0].l, 0x20230000u | 0xF);
  auto h5 = sim_handle(5);
  FakeCard c5(h5.get());
  jtag::shift(*h5, c5, -1, 0x3FC9, nullptr, 0, 0);
  EXPECT_EQ(c5.cmds[0].l, 0x50100000u | 0xF);
}

} // namespace
