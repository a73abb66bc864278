// Per-port module state blocks: allocation, reading with the checksum cache
// word, the host block's size, the pavik key reads, the configuration
// accessors and the part wait.
#include <cstring>
#include <string>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "iom/iom_fixture.h"

namespace {

using iomtest::ModCard;

constexpr uint32_t kState = 0xFD000000u;
constexpr int32_t kSum1 = 0x1F0; // checksum cache word of port 1

struct StateTest : ::testing::Test {
  ModCard m{iomtest::series5(), "IOM1=A2D14,IOM2=NONE"};
  QUBSTRUCT* p = m.p();
  qor::sim::SoftModule& mod = m.mod(1);
  void module_block(std::initializer_list<uint32_t> words) { module_block(mod, words); }
  static void module_block(qor::sim::SoftModule& into, std::initializer_list<uint32_t> words) {
    uint32_t a = kState;
    for (uint32_t w : words) {
      into.set_word(a, w);
      a += 4;
    }
  }
  size_t window_reads() { return m.cmds(17).size(); }
};

TEST_F(StateTest, AllocationSizes) {
  struct {
    int size;
    uint32_t word0;
    const char* msg;
  } cases[] = {
      {0, 0xFFFFFF01, ""},
      {-5, 0xFFFFFF01, ""},
      {4, 0xFFFFFF01, ""},
      {5, 0xFFFFFF02, ""},
      {1016, 0xFFFFFFFE, ""},
      {1017, 0xFFFFFFFF, "IOM state size=1017 > max, trunc to 1020\n"},
      {4000, 0xFFFFFFFF, "IOM state size=4000 > max, trunc to 1020\n"},
  };
  for (const auto& c : cases) {
    int32_t* b = nullptr;
    std::string out = qor::test::captured([&] { b = iom_alloc_state(p, 2, c.size); });
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(uint32_t(b[0]), c.word0) << c.size;
    EXPECT_EQ(out, c.msg);
    EXPECT_EQ(p->iomstate[1], b);
    const int n = int(c.word0 & 0xFF);
    for (int i = 1; i < n; ++i) ASSERT_EQ(b[i], 0) << c.size << " word " << i;
  }
}

TEST_F(StateTest, ModuleWithoutBlock) {
  for (uint32_t w0 : {0xFFFFFFFFu, 0u, 0x12345600u}) {
    module_block({w0});
    EXPECT_EQ(iom_get_state(p, 1), nullptr) << std::hex << w0;
    EXPECT_EQ(p->iomstate[0], nullptr);
  }
}

TEST_F(StateTest, FirstReadLoadsThenTheCacheWordSkips) {
  module_block({0xABCDEF03, 7, 8});
  m.clear();
  int32_t* b = iom_get_state(p, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(uint32_t(b[0]), 0xABCDEF03u);
  EXPECT_EQ(b[1], 7);
  EXPECT_EQ(b[2], 8);
  // Its word 0, the cache word's fallback to the module's word 0, and 3 words.
  EXPECT_EQ(window_reads(), 5u);
  ASSERT_NE(p->iomcmd, nullptr);

  // The cache word now equals the host's word 0: nothing is read.
  m.c.card->poke(kSum1, 0xABCDEF03u);
  mod.set_word(kState + 4, 99);
  m.clear();
  EXPECT_EQ(iom_get_state(p, 1), b);
  EXPECT_EQ(window_reads(), 0u);
  EXPECT_EQ(b[1], 7);

  // Another process wrote the block: the cache word differs, the block is read again.
  m.c.card->poke(kSum1, 0x11111103u);
  m.clear();
  iom_get_state(p, 1);
  EXPECT_EQ(window_reads(), 3u);
  EXPECT_EQ(b[1], 99);
}

TEST_F(StateTest, IllegalPortReadsPortOne) {
  module_block({0x00000102, 5});
  int32_t* b = nullptr;
  std::string out = qor::test::captured([&] { b = iom_get_state(p, 3); });
  EXPECT_EQ(out, "Illegal port=3 in iom_get_state, using port=1.\n");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(p->iomstate[0], b);
  EXPECT_EQ(b[1], 5);
}

TEST_F(StateTest, HostBlockKeepsItsSize) {
  int32_t* b = iom_alloc_state(p, 1, 8); // 2 words
  ASSERT_NE(b, nullptr);
  b[0] = int32_t(0x000000C8u); // claims 200 words
  // The module holds no block of a known length: the host reads its own 2 words.
  module_block({0x000000FF, 1, 2, 3, 4});
  m.clear();
  EXPECT_EQ(iom_get_state(p, 1), b);
  EXPECT_EQ(window_reads(), 1u + 2u);
  // The write-back writes its 2 words, whatever word 0 said.
  b[0] = int32_t(0x000000C8u);
  m.clear();
  EXPECT_EQ(iom_set_state(p, 1), 2);
  size_t data_writes = 0;
  for (const auto& e : m.cmds(16)) data_writes += (e.cmd[1] & 0xFFFF) == 0x100 && e.cmd[3] == 4;
  EXPECT_EQ(data_writes, 2u);
  // A module block of another length replaces the host block.
  module_block({0x77777704, 10, 20, 30});
  m.c.card->poke(kSum1, 0);
  int32_t* r = iom_get_state(p, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, p->iomstate[0]);
  EXPECT_EQ(uint32_t(r[0]), 0x77777704u);
  EXPECT_EQ(r[3], 30);
}

// A block a caller holds stays valid when the module's block of another
// length, or a new allocation, replaces the port's block: it is reused in
// place.
TEST_F(StateTest, ReplacedBlockKeepsTheCallersPointer) {
  int32_t* b = iom_alloc_state(p, 1, 8); // 2 words
  ASSERT_NE(b, nullptr);
  module_block({0x77777704, 10, 20, 30});
  m.c.card->poke(kSum1, 0);
  EXPECT_EQ(iom_get_state(p, 1), b);
  EXPECT_EQ(uint32_t(b[0]), 0x77777704u);
  EXPECT_EQ(b[3], 30);
  EXPECT_EQ(qor::bus::state_words(b), 4);
  EXPECT_EQ(iom_alloc_state(p, 1, 12), b);
  EXPECT_EQ(uint32_t(b[0]), 0xFFFFFF03u);
  EXPECT_EQ(b[3], 0); // cleared
}

TEST_F(StateTest, PavikKeyReads) {
  // Bytes 26 and 29 of an 8-word block.
  module_block({0x00000008, 0, 0, 0, 0, 0, 0x00F60000, 0x00000500});
  int32_t v = 1234;
  EXPECT_EQ(iom_getkey(p, 1, KEY_GAIN, &v), 4);
  EXPECT_EQ(v, -10);
  EXPECT_EQ(iom_getkey(p, 1, KEY_OPTS, &v), 4);
  EXPECT_EQ(v, 5);
  // Clock status from the byte at module address 0x2000.
  struct {
    uint32_t byte;
    int32_t want;
  } clk[] = {{86, 2}, {111, 2}, {90, 2}, {85, 0}, {112, 0}};
  for (const auto& c : clk) {
    mod.part(0x20).data = c.byte;
    v = -1;
    EXPECT_EQ(iom_getkey(p, 1, 163, &v), 0);
    EXPECT_EQ(v, c.want) << c.byte;
    EXPECT_EQ(pavik_get_clkstat(p, 1), c.want);
  }
  // Another module (A2D revision 13) with the same block: nothing read.
  ModCard other(iomtest::series5(), "IOM1=A2D13,IOM2=NONE");
  module_block(other.mod(1), {0x00000008, 0, 0, 0, 0, 0, 0x00F60000, 0x00000500});
  v = 77;
  EXPECT_EQ(iom_getkey(other.p(), 1, KEY_GAIN, &v), 0);
  EXPECT_EQ(v, 77);
}

TEST_F(StateTest, PavikKeyReadsStayInsideASmallBlock) {
  iom_alloc_state(p, 1, 8); // 2 words: bytes 26 and 29 lie beyond it
  module_block({0x000000FF});
  int32_t v = 55;
  EXPECT_EQ(iom_getkey(p, 1, KEY_GAIN, &v), 0);
  EXPECT_EQ(iom_getkey(p, 1, KEY_OPTS, &v), 0);
  EXPECT_EQ(v, 55);
}

TEST_F(StateTest, ConfigurationAccessors) {
  ASSERT_TRUE(m.c.handle.set_config("DEVNO=0,IOM1=A2D14,IOM2=NONE,FOO=7,BAR,DBL=2.5,ZERO=0,M=(A|C),"));
  p->mport[0] = {1, 1000, 12, 16};
  p->mport[1] = {1, 2000, 24, 8};
  EXPECT_EQ(iom_getcfgx(p, 1, "BAR"), 1);
  EXPECT_EQ(iom_getcfgx(p, 1, "BAZ"), 0);
  EXPECT_EQ(iom_getcfgb(p, 1, "FOO"), 1);
  EXPECT_EQ(iom_getcfgb(p, 1, "ZERO"), 0);
  EXPECT_EQ(iom_getcfgb(p, 1, "BAZ"), 0);
  EXPECT_EQ(iom_getcfgl(p, 1, "RATE", 5), 1000);
  EXPECT_EQ(iom_getcfgl(p, 2, "RATE", 5), 2000);
  EXPECT_EQ(iom_getcfgl(p, 3, "GAIN", 5), 12);
  EXPECT_EQ(iom_getcfgl(p, 2, "BITS", 5), 8);
  EXPECT_EQ(iom_getcfgl(p, 1, "FOO", 5), 7);
  EXPECT_EQ(iom_getcfgl(p, 1, "BAZ", 5), 5);
  EXPECT_DOUBLE_EQ(iom_getcfgd(p, 2, "RATE", 1.0), 2000.0);
  EXPECT_DOUBLE_EQ(iom_getcfgd(p, 1, "DBL", 1.0), 2.5);
  EXPECT_DOUBLE_EQ(iom_getcfgd(p, 1, "BAZ", 1.5), 1.5);
  EXPECT_EQ(iom_getcfg(p, 1, "FOO"), 0);
  EXPECT_EQ(iom_getcfgm(p, 1, "NOPE", 9, "A|B|C"), 9);
  EXPECT_EQ(iom_prt_rd(p, 1, 3), 0);
}

TEST_F(StateTest, PartWait) {
  mod.part(5).busy_reads = 3;
  mod.part(5).busy_left = 3;
  m.clear();
  EXPECT_EQ(iom_prt_wait(p, 1, 5), 0);
  EXPECT_EQ(window_reads(), 4u);
  mod.part(5).busy_left = 1 << 30;
  m.clear();
  std::string out = qor::test::captured([&] { EXPECT_EQ(iom_prt_wait(p, 1, 5), 1); });
  EXPECT_EQ(out, "iom_prt_wait timeout\n");
  auto reads = m.cmds(17);
  EXPECT_EQ(reads.size(), 5000u);
  EXPECT_EQ(reads.back().cmd[1], 0x00410000u | 0x504u);
}

} // namespace

namespace {

TEST(StateShared, TheCacheWordIsTheCardsForEveryHandle) {
  ModCard m(iomtest::series5(), "IOM1=A2D14,IOM2=NONE");
  qor::test::Handle other = qor::test::open_card(m.c.sim, {.items = "IOM1=A2D14,IOM2=NONE"});
  ASSERT_TRUE(other);
  int32_t* b = iom_alloc_state(m.p(), 1, 8);
  b[1] = 0x0BADF00D;
  ASSERT_EQ(iom_set_state(m.p(), 1), 2);
  // The other handle loads the block once, then trusts the card's cache word.
  m.clear();
  int32_t* o = iom_get_state(other.get(), 1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o[0], b[0]);
  EXPECT_EQ(o[1], 0x0BADF00D);
  EXPECT_EQ(m.cmds(17).size(), 3u); // word 0, then the 2 words
  m.clear();
  EXPECT_EQ(iom_get_state(other.get(), 1), o);
  EXPECT_TRUE(m.cmds(17).empty());
}

} // namespace
