// The I/O controller packing sequence of a module port: register writes of
// hand-worked cases, and the refused combinations.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bus/sequence.h"
#include "iom/iom_fixture.h"

namespace {

using iomtest::ModCard;
using qor::test::captured;

struct Write {
  uint32_t reg, value, len;
  bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << std::hex << "{" << w.reg << "," << w.value << "," << w.len << "}";
}

// The I/O controller writes one block takes, for pattern words given in
// order (repeated to 16 and written last word first).
std::vector<Write> block(uint32_t base, uint32_t swap, uint32_t incr, const std::vector<uint32_t>& pat,
                         uint32_t emt = 0x4400) {
  std::vector<Write> w{{base + 0x15, swap, 1}, {base + 0x13, incr, 1}};
  for (int i = 15; i >= 0; --i) w.push_back({base + 0x14, pat[size_t(i) % pat.size()], 4});
  w.push_back({base + 0x16, emt, 2});
  return w;
}

struct Case {
  const char* name;
  int port, cls;
  int32_t mcfg;
  int bits, rate, flags;
  std::string config;
  std::vector<Write> writes;
};

class Sequence : public ::testing::Test {
protected:
  // Runs the case on a series-5 card opened with the case's module class in
  // both sites; the open leaves the IOC signature unknown, and the card's
  // SoC gives no load letter of its own ('H', 'S', 'D' or 'R').
  std::vector<Write> run(const Case& c, int* result, std::string* out = nullptr) {
    m = std::make_unique<ModCard>(iomtest::series5(), iomtest::module_items(c.cls, 0, c.cls, 0), false, false);
    QUBSTRUCT* p = m->p();
    EXPECT_EQ(p->mtype[0], c.cls);
    EXPECT_EQ(p->mtype[1], c.cls);
    EXPECT_EQ(p->mrev[0] | p->mrev[1], 0);
    EXPECT_EQ(std::string(p->ioccode, 4), "XXXX");
    for (char letter : p->socletter) EXPECT_EQ(std::string_view("HSDR").find(letter), std::string_view::npos);
    EXPECT_EQ(p->qdrx, 0);
    EXPECT_EQ(p->tcmode, 0);
    qub_setkeyl(p, 0, KEY_VERBOSE, verbose);
    config = c.config;
    char* const own = p->config; // the handle's own string, freed by qub_close
    p->config = config.data();
    m->clear();
    const std::string text = captured([&] { *result = set_iom_sequence(p, c.port, c.mcfg, c.bits, c.rate, c.flags); });
    if (out) *out = text;
    p->config = own;
    std::vector<Write> w;
    for (const auto& e : m->cmds(14)) w.push_back({e.cmd[1], e.cmd[2], e.cmd[3]});
    return w;
  }
  std::unique_ptr<ModCard> m;
  uint8_t verbose = 0; // the handle's verbose bits for the run
  std::string config;
};

TEST_F(Sequence, HandWorkedBlocks) {
  const std::vector<uint32_t> b16o1{0x44440301, 0x44440C01, 0x44443001, 0x4444C003};
  const std::vector<uint32_t> b16o0{0xEEEE0301, 0xEEEE0C01, 0xEEEE3001, 0xEEEEC003};
  const Case cases[] = {
      // 16-bit samples, byte order from mcfg bit 14: the 4-word row, end mark on its last word.
      {"16 bits o=1", 1, -4, 0x4000, 16, 0, 0, "", block(0x40, 0, 4, b16o1)},
      {"16 bits o=0", 1, -4, 0, 0, 0, 0, "", block(0x40, 0, 4, b16o0)},
      {"port 2", 2, -4, 0x4000, 16, 0, 0, "", block(0x80, 0, 4, b16o1)},
      // 50 MHz = 128 units; 100 MHz caps at 255; PKTBLK and EMT flags.
      {"rate", 1, -4, 0x4000, 16, 50000000, 0, "PKTBLK=3 EMT=0x1234", block(0x40, 0, 0x800304, b16o1, 0x1234)},
      {"rate cap", 1, -4, 0x4000, 16, 100000000, 0, "", block(0x40, 0, 0xFF0004, b16o1)},
      // Negative input width (mcfg bit 20): 64 / -16 -> 2; equal widths, o = 1.
      {"ibits -16", 1, -4, 0x100000, 16, 0, 0, "", block(0x40, 0, 2, {0xE4E40F01, 0xE4E4F003})},
      // SPINV with a negative width flips the byte order instead of a swap code.
      {"SPINV", 1, -4, 0x100000, 16, 0, 0, "SPINV", block(0x40, 0, 2, {0x4E4E0F01, 0x4E4EF003})},
      // SPINV with a positive width: swap code 12 for 16-bit host words.
      {"SPINV code", 1, -4, 0x4000, 16, 0, 0, "SPINV", block(0x40, 12, 4, b16o1)},
      // Two-port module: block at 0xC0, dual row (16, -16), minc halved.
      {"two ports", 1, -4, 0x200000, 16, 0, 0, "", block(0xC0, 0, 2, {0xEEEE0F01, 0xEEEEF003})},
      {"two ports kept", 1, -4, 0x200000, 16, 0, 0x40000, "", block(0x40, 0, 2, {0xEEEE0F01, 0xEEEEF003})},
      // LBCF = 2: both widths 32; equal widths; minc 2.
      {"LBCF", 1, -4, 0x4000, 16, 0, 0, "LBCF=2", block(0x40, 0, 2, {0xE4E40F01, 0xE4E4F003})},
      // Second family (mcfg bit 4): (16, -16) without swap, first word with 0x04.
      {"second family", 1, -4, 0x10, 16, 0, 0, "", block(0x40, 0, 4, {0x440F0C, 0xEE0F08, 0x440F18, 0xEE0F18})},
      {"second family NODMA", 1, -4, 0x10, 16, 0, 0, "NODMA=2",
       block(0x40, 0, 4, {0x440F08, 0xEE0F08, 0x440F18, 0xEE0F18})},
      // Swap flag from flags bit 2: (16, -16) of the swap table.
      {"swap", 1, -4, 0x4000, 16, 0, 4, "", block(0x40, 0, 4, {0x11110301, 0x11110C01, 0x11113001, 0x1111C003})},
      // Plain form: no swap even with flags bit 2 (flags = 1 has it clear anyway).
      {"plain", 1, -3, 0x4000, 16, 0, 1, "SWAP=1", block(0x40, 0, 4, b16o1)},
  };
  for (const auto& c : cases) {
    int r = -9;
    EXPECT_EQ(run(c, &r), c.writes) << c.name;
    EXPECT_EQ(r, 0) << c.name;
  }
}

TEST_F(Sequence, TwoPortSwapCodes) {
  // Port 3 with a swap code: 0 to 0x55 and 15 to 0x95 in place of base + 0x15.
  int r = -9;
  auto w = run({"both", 3, -4, 0x4000, 16, 0, 0, "SPINV", {}}, &r);
  ASSERT_EQ(r, 0);
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[0], (Write{0x55, 0, 1}));
  EXPECT_EQ(w[1], (Write{0x95, 15, 1}));
  EXPECT_EQ(w[2], (Write{0xD3, 4, 1}));
  EXPECT_EQ(w.size(), 20u);
}

TEST_F(Sequence, VerboseTrace) {
  verbose = QUBV_DUMP;
  int r = -9;
  std::string err;
  err = captured([&] { run({"two ports", 1, -4, 0x200000, 16, 0, 0, "", {}}, &r); }, qor::test::Stream::Err);
  EXPECT_EQ(r, 0);
  std::string want;
  for (int i = 15; i >= 0; --i) {
    char line[64];
    std::snprintf(line, sizeof line, "Port=3 minc=2 Seq#%x=%08x\n", i, i % 2 ? 0xEEEEF003u : 0xEEEE0F01u);
    want += line;
  }
  EXPECT_EQ(err, want);
}

TEST_F(Sequence, RefusedCombinationsWriteNothing) {
  struct Refusal {
    Case c;
    std::string message;
  };
  const Refusal cases[] = {
      // L-band tuner site with mcfg bits 8-9 = 2: (1, 16) has no row.
      {{"1,16", 1, -18, 0x200, 0, 0, 0, "", {}}, "Case ibits=1 ebits=16 not supported yet with IOC mcfg=00000200\n"},
      // An input width of 0 has no packing (and no minimum increment).
      {{"LBIBITS=0", 1, -4, 0x10, 16, 0, 0, "LBIBITS=0", {}},
       "Case ibits=0 ebits=-16 not supported yet with IOC mcfg=00000010\n"},
      // Swap with two ports has no row.
      {{"swap dual", 1, -4, 0x200000, 16, 0, 4, "", {}},
       "Case ibits=16 ebits=-16 not supported yet with IOC mcfg=00200000\n"},
  };
  for (const auto& c : cases) {
    int r = 0;
    std::string out;
    EXPECT_TRUE(run(c.c, &r, &out).empty()) << c.c.name;
    EXPECT_EQ(r, -1) << c.c.name;
    EXPECT_EQ(out, c.message) << c.c.name;
  }
}

} // namespace
