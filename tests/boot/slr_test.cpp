// The memory clock generator's register list and dump on card type 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "boot/boot.h"
#include "boot/fw_fixture.h"
#include "platform/sim/boot/slrsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::test::captured;

namespace {

using Writes = std::vector<std::pair<int, int>>; // (register, byte)

// Runs the clock generator's list loader, the same loader fed from a file, and the register dump
// against a simulated generator, and judges them by the I2C commands they leave in the card's
// trace. SlrCard opens the card, fits a port carrying the generator and then clears the trace, so
// writes() and reads_of() see only what came afterwards. A test seeds the generator's registers
// first, makes its call, then compares the traffic. The port can be fitted only once the card is
// open, and the member order destroys it before the card.
struct SlrCard {
  explicit SlrCard(const qor::sim::SlrGenDesc& g, int type = 7) : card(CardDesc::of_type(type), {.items = "IOM=NONE"}) {
    qor::sim::IocPortDesc d;
    d.ampc = true;
    d.i2c = {qor::sim::slr_generator(g)};
    port = qor::sim::fit_ioc_port(*card.card, d);
    card.sim.clear_trace();
  }
  qor::sim::I2cDevice& gen() { return *port->device(2, 0xE0); }
  // Register writes through the controller's I2C master, in order.
  Writes writes() const {
    Writes w;
    // Command 22 carries both directions, and the sign of word 3 tells them apart: above zero is a
    // write, below zero a read. Register and data sit in the low bytes of words 1 and 2.
    for (const auto& e : qor::test::commands(card.sim, 22))
      if (int32_t(e.cmd[3]) > 0) w.push_back({int(e.cmd[1] & 0xFF), int(e.cmd[2] & 0xFF)});
    return w;
  }
  int reads_of(int r) const {
    int n = 0;
    for (const auto& e : qor::test::commands(card.sim, 22))
      n += int32_t(e.cmd[3]) < 0 && (e.cmd[1] & 0xFF) == uint32_t(r);
    return n;
  }
  qor::test::OpenedCard card;
  std::shared_ptr<qor::sim::IocPort> port;
};

// Once the PLL has locked, the loader copies fcal[0] to register 45, fcal[1] to 46 and the low two
// bits of fcal[2] to 47. 0xF7 has higher bits set as well, so copying the whole byte would show.
qor::sim::SlrGenDesc calibrated() {
  qor::sim::SlrGenDesc g;
  g.fcal[0] = 0x3A;
  g.fcal[1] = 0x5C;
  g.fcal[2] = 0xF7;
  return g;
}

TEST(SlrList, ProgramsTheListByTheLockProcedure) {
  SlrCard c(calibrated());
  // Non-zero starting values expose the read-modify-write steps. Register 230 goes 0xE0, 0xF0,
  // 0xE0, so only bit 4 moves; 47 goes from 0xA8 to 0xAB, keeping its upper six bits until the
  // closing 0x17.
  c.gen().regs[230] = 0xE0;
  c.gen().regs[31] = 0x0A;
  c.gen().regs[32] = 0xF0;
  c.gen().regs[47] = 0xA8;
  c.gen().regs[48] = 0x11;
  // A word packs register << 16, value << 8 and a mask of the bits to change. For 0x001FC0F0 that
  // gives (0x0A & ~0xF0) | (0xC0 & 0xF0) = 0xCA.
  uint32_t list[] = {
      0x001C16FF, // register 28 = 0x16
      0x001FC0F0, // register 31 high nibble 0xC: 0xCA
      0x00200101, // register 32 bit 0 only: 0xF1
      0x00307700, // no bits: nothing written
  };
  int res = 0;
  const std::string out = captured([&] { res = qub_loadslr(&c.card.h, 0, list, 4); });
  // The result counts list entries, not writes: the entry with mask 0 is included.
  EXPECT_EQ(res, 4) << out;
  // The order matters: the list goes in after 230 and 241 and before 49 = 0x00, the calibration
  // bytes follow 241 = 0x65, and 226 is raised and dropped before 230 gets its old value back.
  const Writes want = {{230, 0xF0}, {241, 0x80}, {28, 0x16},  {31, 0xCA},  {32, 0xF1}, {49, 0x00},
                       {246, 0x02}, {241, 0x00}, {241, 0x65}, {47, 0xAB},  {46, 0x5C}, {45, 0x3A},
                       {47, 0x17},  {49, 0x80},  {226, 0x04}, {226, 0x00}, {230, 0xE0}};
  EXPECT_EQ(c.writes(), want);
  EXPECT_EQ(c.gen().regs[48], 0x11);
  EXPECT_EQ(c.gen().regs[47], 0x17);
  EXPECT_EQ(out, "");
}

TEST(SlrList, EmptyListStillRunsTheLockProcedure) {
  SlrCard c(calibrated());
  // Neither success nor refusal returns -5, so a 0 must come from the call.
  int res = -5;
  captured([&] { res = qub_loadslr(&c.card.h, 3, nullptr, 0); });
  EXPECT_EQ(res, 0);
  // The seeded bits are clear here, so 47 takes just the two calibration bits, 0x03, where the
  // test above gets 0xAB.
  const Writes want = {{230, 0x10}, {241, 0x80}, {49, 0x00}, {246, 0x02}, {241, 0x00}, {241, 0x65}, {47, 0x03},
                       {46, 0x5C},  {45, 0x3A},  {47, 0x17}, {49, 0x80},  {226, 0x04}, {226, 0x00}, {230, 0x00}};
  EXPECT_EQ(c.writes(), want);
}

TEST(SlrList, FaultsStopTheList) {
  // The counts show where each wait sits. Three writes are 230, 241 and the single list entry, so
  // the input clock is awaited after the list; seven add 49, 246 and 241 twice, so the PLL wait
  // follows 241 = 0x65. A missing clock costs 1000 polls; a missing lock costs 1 + 1000, the first
  // poll having found the clock.
  struct Case {
    const char* name;
    uint16_t signature;
    bool input, locks;
    const char* message;
    size_t writes;    // register writes made before the stop
    int status_reads; // polls of register 218
  } cases[] = {
      {"wrong device", 0x0094, true, true, "Invalid Si5338 I2C signature=0x0094 expecting 0x??26\n", 0, 0},
      {"no input clock", 0x0026, false, true, "No Si5338 input clock lock\n", 3, 1000},
      {"no PLL lock", 0x0026, true, false, "No Si5338 PLL lock\n", 7, 1001},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qor::sim::SlrGenDesc g;
    g.signature = k.signature;
    g.input_clock = k.input;
    g.locks = k.locks;
    SlrCard c(g);
    uint32_t list[] = {0x001C16FF};
    int res = 0;
    const std::string out = captured([&] { res = qub_loadslr(&c.card.h, 0, list, 1); });
    EXPECT_EQ(res, -1);
    EXPECT_EQ(out, k.message);
    EXPECT_EQ(c.writes().size(), k.writes);
    EXPECT_EQ(c.reads_of(218), k.status_reads);
  }
}

TEST(SlrList, NegativeCountIsRefused) {
  SlrCard c(calibrated());
  int res = 0;
  // The refusal has to come before the first register write. Only the presence of a message is
  // checked, not its wording.
  const std::string out = captured([&] { res = qub_loadslr(&c.card.h, 0, nullptr, -1); });
  EXPECT_EQ(res, -1);
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(c.writes().empty());
}

// The loader patches value bytes from the QSFP word into the list: at most
// eight, and none past the list's end.
TEST(SlrList, FilePatchStaysInTheList) {
  struct Case {
    int option, sub;
    std::vector<uint32_t> list;
    Writes want; // the list's writes
  } cases[] = {
      // Nine asked from word 1 of three: words 1 and 2 take bytes 1 and 2.
      {9, 1, {0x001C16FF, 0x001D00FF, 0x001E00FF}, {{28, 0x16}, {29, 0x01}, {30, 0x02}}},
      // Nine asked from word 0 of ten: eight patched, word 8 keeps 0xEE.
      {9,
       0,
       {0x004000FF, 0x004100FF, 0x004200FF, 0x004300FF, 0x004400FF, 0x004500FF, 0x004600FF, 0x004700FF, 0x0048EEFF,
        0x004900FF},
       {{0x40, 1},
        {0x41, 2},
        {0x42, 3},
        {0x43, 4},
        {0x44, 5},
        {0x45, 6},
        {0x46, 7},
        {0x47, 8},
        {0x48, 0xEE},
        {0x49, 0}}},
  };
  for (const Case& k : cases) {
    SlrCard c(calibrated());
    // Counted from the low end, byte i holds i + 1, so a patched value tells which byte it came
    // from. Patching takes the lowest byte first wherever it starts: from word 1 on, the values
    // are 0x01 and 0x02.
    c.card.h.qsfpcb = 0x0807060504030201ull;
    fwtest::FwRoot fw;
    fwtest::Bytes data;
    // Words go into the file low byte first: 0x001C16FF becomes FF 16 1C 00.
    for (uint32_t w : k.list)
      for (int b = 0; b < 4; ++b) data.push_back(uint8_t(w >> (8 * b)));
    fw.write(fw.dat("clk.prm"), fwtest::prm(data));
    // The number of words to patch starts at bit 16, the index of the first one at bit 8.
    const uint32_t flags = LOAD_SLR | uint32_t(k.option) << 16 | uint32_t(k.sub) << 8 | 0xFF;
    int res = 0;
    const std::string out = captured([&] { res = qub_loadfile(&c.card.h, "clk", flags); });
    EXPECT_EQ(res, int(k.list.size())) << out;
    const Writes all = c.writes();
    // Two writes, to 230 and 241, precede the list's own. The size check keeps the iterators below
    // inside the vector.
    ASSERT_GE(all.size(), 2 + k.want.size());
    EXPECT_EQ(Writes(all.begin() + 2, all.begin() + 2 + long(k.want.size())), k.want);
  }
}

TEST(SlrDump, PrintsThirteenPages) {
  SlrCard c(calibrated());
  // Set without choosing a page, yet expected on page c below: the simulated register answers
  // there too.
  c.gen().regs[0x10] = 0xAB;
  int res = -5;
  const std::string out = captured([&] { res = qub_dumpslr(&c.card.h); });
  EXPECT_EQ(res, 0);
  EXPECT_NE(out.find("Page=0 Reg=2 Value=26\n"), std::string::npos);
  EXPECT_NE(out.find("Page=c Reg=10 Value=ab\n"), std::string::npos);
  EXPECT_NE(out.find("Page=c Reg=ff Value=0\n"), std::string::npos);
  EXPECT_EQ(out.find("Page=d"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 13 * 256);
  // Register 1 took 0, then each page number.
  Writes pages;
  for (const auto& w : c.writes()) pages.push_back(w);
  // One write of 0 plus the selections 0 to 12 make 14, and register 1 is left at 12.
  ASSERT_EQ(pages.size(), 14u);
  EXPECT_EQ(pages.front(), std::make_pair(1, 0));
  EXPECT_EQ(pages.back(), std::make_pair(1, 12));
}

TEST(SlrDump, WrongDeviceIsRefused) {
  qor::sim::SlrGenDesc g;
  g.signature = 0x0194;
  SlrCard c(g);
  int res = 0;
  const std::string out = captured([&] { res = qub_dumpslr(&c.card.h); });
  EXPECT_EQ(res, -1);
  EXPECT_EQ(out, "Invalid Si5338 I2C signature=0x0194 expecting 0x??26\n");
}

// On other cards the generator's signature byte is 0x94, and the refusal
// names that byte: the card here has no generator where they keep theirs.
TEST(SlrDump, OtherCardsExpectTheirOwnSignature) {
  SlrCard c(calibrated(), 5);
  int res = 0;
  const std::string out = captured([&] { res = qub_dumpslr(&c.card.h); });
  EXPECT_EQ(res, -1);
  EXPECT_EQ(out.rfind("Invalid Si5338 I2C signature=0x", 0), 0u) << out;
  const std::string tail = " expecting 0x??94\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap round.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

} // namespace
