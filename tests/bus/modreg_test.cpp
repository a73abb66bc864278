// Module registers: card commands 27 and 28 on series-5 cards, the I/O
// controller bit stream of older cards (decoded by the simulated module).
#include <string>
#include <vector>

#include "bus/modreg.h"
#include "iom/iom_fixture.h"

namespace {

using iomtest::ModCard;
using qor::sim::CardDesc;

// Collects, in order, the data words that command 14 sent to one register. The check on word 3
// covers each command 14 in the trace, also those for other registers.
std::vector<uint32_t> stream_words(ModCard& m, uint32_t reg) {
  std::vector<uint32_t> out;
  for (const auto& e : m.cmds(14)) {
    EXPECT_EQ(e.cmd[3], 0u);
    if (e.cmd[1] == reg) out.push_back(e.cmd[2]);
  }
  return out;
}

TEST(ModReg, SeriesFiveCommands) {
  ModCard m(iomtest::series5(), "IOM=NONE", false, false);
  QUBSTRUCT* p = m.p();
  m.clear();
  EXPECT_EQ(qub_wmodreg(p, 1, 0x1234, 0xCAFE, 32), 1);
  EXPECT_EQ(qub_wmodreg(p, 2, 0x1234, 0xBEEF, 16), 1);
  auto w = m.cmds(27);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].cmd[1], 0x1234u);
  EXPECT_EQ(w[0].cmd[2], 0xCAFEu);
  EXPECT_EQ(w[0].cmd[3], 0x20410000u); // site 1's select: chain 0x41, class 1
  // Site 2 differs only in its chain, 0x42. The 16-bit width leaves no mark in this word.
  EXPECT_EQ(w[1].cmd[3], 0x20420000u);
  int32_t v = 0;
  // Both sites were written at the same address, so two different values coming back show that the
  // ports are kept apart.
  EXPECT_EQ(qub_rmodreg(p, 1, 0x1234, &v, 32), 1);
  EXPECT_EQ(v, 0xCAFE);
  EXPECT_EQ(qub_rmodreg(p, 2, 0x1234, &v, 32), 1);
  EXPECT_EQ(v, 0xBEEF);
  auto r = m.cmds(28);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].cmd[1], 0x1234u);
  EXPECT_EQ(r[0].cmd[2], 0u);
  EXPECT_EQ(r[0].cmd[3], 0x20410000u);
  // Verbose levels.
  qub_setkeyl(p, 0, KEY_VERBOSE, 3);
  // Level 3 reports writes and reads, level 2 reads only. The value printed for the read is the
  // one just written.
  std::string out = qor::test::captured([&] {
    qub_wmodreg(p, 1, 0x10, 0xAB, 8);
    qub_rmodreg(p, 1, 0x10, &v, 8);
  });
  EXPECT_EQ(out, "Loading MOD 1 REG a=10 d=ab\nReading MOD 1 REG a=10 d=ab\n");
  qub_setkeyl(p, 0, KEY_VERBOSE, 2);
  out = qor::test::captured([&] {
    qub_wmodreg(p, 1, 0x10, 0xAB, 8);
    qub_rmodreg(p, 1, 0x10, &v, 8);
  });
  EXPECT_EQ(out, "Reading MOD 1 REG a=10 d=ab\n");
}

TEST(ModReg, OlderCardBitStream) {
  ModCard m(CardDesc::of_type(4), "IOM=NONE", false, false);
  QUBSTRUCT* p = m.p();
  // A stream opens with 1, 9 and closes with 9, 0x19, 0x10. Between them goes one word per data
  // bit, lowest bit first: 9 for a 0, 0x19 for a 1. Data 2 in 2 bits thus gives 9, 0x19 in the
  // middle, and a width of 0 leaves just the five framing words.
  struct {
    int port;
    uint32_t data;
    int bits;
    std::vector<uint32_t> words;
  } cases[] = {
      {1, 0, 0, {1, 9, 9, 0x19, 0x10}},
      {1, 5, 3, {1, 9, 0x19, 9, 0x19, 9, 0x19, 0x10}},
      {2, 2, 2, {1, 9, 9, 0x19, 9, 0x19, 0x10}},
  };
  for (const auto& c : cases) {
    m.clear();
    EXPECT_EQ(qub_wmodreg(p, c.port, 0x77, int32_t(c.data), c.bits), 1);
    EXPECT_EQ(stream_words(m, c.port == 1 ? 0x46 : 0x86), c.words) << c.data;
    EXPECT_TRUE(m.cmds(27).empty());
    const auto& got = m.iom->modregs[size_t(c.port - 1)].stream_values;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (std::pair<uint32_t, int>{c.data, c.bits}));
  }
  // A 32-bit write is 37 commands, decoded by the module.
  m.clear();
  qub_wmodreg(p, 1, 0, int32_t(0xA5C3F00Fu), 32);
  // 32 data bits plus the five framing words. The value is not its own mirror image, so a reversed
  // bit order would fail the next check.
  EXPECT_EQ(m.cmds(14).size(), 37u);
  EXPECT_EQ(m.iom->modregs[0].stream_values.back(), (std::pair<uint32_t, int>{0xA5C3F00Fu, 32}));
  // No read-back on these cards.
  int32_t v = 1234;
  // The read returns 1 although nothing was read: only the message and the untouched variable tell
  // the caller.
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_rmodreg(p, 1, 0, &v, 32), 1); });
  EXPECT_EQ(out, "Readback not supported until 5 series cards\n");
  EXPECT_EQ(v, 1234);
  out = qor::test::captured([&] { EXPECT_EQ(qub_getkey_module(p, 1, 5), 0); });
  EXPECT_EQ(out, "Readback not supported until 5 series cards\n");
}

} // namespace
