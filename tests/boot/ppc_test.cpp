// The ELF loader: the boot RAM of the card's own processor (port 0) and
// the processors of processor modules (ports 11-13).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/fw_fixture.h"
#include "hw/bridge.h"
#include "platform/sim/boot/ppcsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

using fwtest::Bytes;
using qor::sim::CardDesc;
using qor::test::captured;

namespace {

using fwtest::elf;
using fwtest::Seg;

struct PpcCard {
  PpcCard() : card(CardDesc::of_type(5), {.items = "IOM=TEST"}) { boot = qor::sim::fit_boot_ram(*card.card); }
  Bytes ram(uint32_t at, size_t n) const { return Bytes(boot->ram.begin() + at, boot->ram.begin() + long(at + n)); }
  qor::test::OpenedCard card;
  std::shared_ptr<qor::sim::BootRam> boot;
};

TEST(PpcLoad, SegmentsByRegionAndTheBodyLast) {
  PpcCard c;
  Bytes img = elf({{0xFD000100, 6, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                   {0xFE000000, 4, 40, {0xAA, 0xBB, 0xCC, 0xDD}},
                   {0xFFFFFFFC, 4, 4, {0x48, 0x00, 0x20, 0x00}}});
  c.boot->ram[0x106] = c.boot->ram[0x107] = 0x99; // zeroed by the load
  c.boot->ram[0x4030] = 0x99;                     // inside the body's last block
  int res = 0;
  const std::string out = captured([&] { res = qub_loadppc(&c.card.h, 0, img.data(), int(img.size()), 4096); });
  EXPECT_EQ(res, int(img.size())) << out;
  EXPECT_EQ(c.ram(0x100, 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}));
  EXPECT_EQ(c.ram(0x2FFC, 4), (Bytes{0x48, 0x00, 0x20, 0x00}));
  // 40 bytes of body: two 32-byte blocks, count 40/32 rounded up plus one.
  EXPECT_EQ(c.ram(0x820, 4), (Bytes{0, 0, 0, 3}));
  Bytes body(64, 0);
  body[0] = 0xAA, body[1] = 0xBB, body[2] = 0xCC, body[3] = 0xDD;
  EXPECT_EQ(c.ram(0x4000, 64), body);
  EXPECT_EQ(c.boot->mcsr_at[0x4040], 0xFFFF); // nothing past the two blocks
  // The low regions and the count went in while held, the body after release.
  EXPECT_EQ(c.boot->mcsr_at[0x100], 1);
  EXPECT_EQ(c.boot->mcsr_at[0x2FFC], 1);
  EXPECT_EQ(c.boot->mcsr_at[0x823], 1);
  EXPECT_EQ(c.boot->mcsr_at[0x4000], 0);
  EXPECT_EQ(c.boot->mcsr_at[0x403F], 0);
}

TEST(PpcLoad, BadProgramsAreSkippedWithTheirMessage) {
  struct Case {
    const char* name;
    Seg bad;
    std::string message;
  } cases[] = {
      {"600 zeros", {0xFD000200, 0, 600, {}}, "UhOh - too many zeros=600 to insert ELF program - see MAXZEROS\n"},
      // The second program: header 84, data at 52 + 64 + 4 = 120.
      {"past the low region",
       {0xFD000FFC, 4, 8, {1, 2, 3, 4}},
       "Problem Loading ELF PSec=1 Type=1 VAddr=fd000ffc Paddr=fd000ffc Offset=78 Size=4 8\n"},
      {"outside every region",
       {0xF0000000, 4, 4, {1, 2, 3, 4}},
       "Problem Loading ELF PSec=1 Type=1 VAddr=f0000000 Paddr=f0000000 Offset=78 Size=4 4\n"},
      {"file size past the file",
       {0xFD000300, 64, 64, {1, 2, 3, 4}},
       "Problem Loading ELF PSec=1 Type=1 VAddr=fd000300 Paddr=fd000300 Offset=78 Size=64 64\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PpcCard c;
    Bytes img = elf({{0xFD000000, 4, 4, {9, 8, 7, 6}}, k.bad});
    int res = 0;
    const std::string out = captured([&] { res = qub_loadppc(&c.card.h, 0, img.data(), int(img.size()), 4096); });
    EXPECT_EQ(res, int(img.size()));
    EXPECT_EQ(out, k.message);
    EXPECT_EQ(c.ram(0, 4), (Bytes{9, 8, 7, 6})); // the good program still loads
    for (uint32_t a = 0x200; a < 0x1000; ++a)
      if (a >= 0x800 && a < 0x824) continue;
      else ASSERT_EQ(c.boot->mcsr_at[a], 0xFFFF) << a;
    EXPECT_EQ(c.ram(0x820, 4), (Bytes{0, 0, 0, 0}));
  }
}

TEST(PpcLoad, NotAnElfOrHeadersPastTheEndFail) {
  struct Case {
    const char* name;
    Bytes img;
    const char* message;
  } cases[] = {
      {"not an ELF", Bytes(64, 'x'), "PPC load must be an ELF file\n"},
      {"too short", Bytes{0x7F, 'E', 'L', 'F'}, "PPC load must be an ELF file\n"},
      {"headers past the end",
       [] {
         Bytes b = elf({{0xFD000000, 4, 4, {1, 2, 3, 4}}});
         b[45] = 5; // five headers in a file with room for one
         return b;
       }(),
       "Err: ELF program headers past the end of the 88-byte file\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PpcCard c;
    int res = 0;
    Bytes img = k.img;
    const std::string out = captured([&] { res = qub_loadppc(&c.card.h, 0, img.data(), int(img.size()), 4096); });
    EXPECT_EQ(res, -1);
    EXPECT_EQ(out, k.message);
    EXPECT_EQ(c.boot->mcsr_at[0], 0xFFFF);
  }
}

TEST(PpcLoad, EmptyImageReleasesOnly) {
  PpcCard c;
  int res = -5;
  captured([&] { res = qub_loadppc(&c.card.h, 0, nullptr, 0, 4096); });
  EXPECT_EQ(res, 0);
  for (uint16_t m : c.boot->mcsr_at) ASSERT_EQ(m, 0xFFFF);
  EXPECT_EQ(c.card.card->peek(qor::hw::kRegMcsr) & 0xFFF, 0u);
}

} // namespace

namespace {

// A processor module's processor: ports 1-3 stand for module ports 11-13.
struct PmCase {
  int port;       // as given to the loader
  uint32_t chain; // chain code of the module's select (hestra family, site)
};

TEST(PpcLoad, ModulePortsHoldLoadReleaseAndCheckTheHeartbeat) {
  const PmCase cases[] = {{1, 0x23}, {2, 0x24}, {3, 0x25}, {11, 0x23}, {12, 0x24}, {13, 0x25}};
  for (const PmCase& k : cases) {
    SCOPED_TRACE(k.port);
    qor::test::OpenedCard card(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=3,PM1=HESTRA,PM2=HESTRA,PM3=HESTRA"});
    auto cpu = qor::sim::fit_pm_processor(*card.card, k.chain);
    Bytes img = elf({{0xFD000100, 4, 4, {0x11, 0x22, 0x33, 0x44}}, {0xFE000000, 4, 4, {0xAA, 0xBB, 0xCC, 0xDD}}});
    int res = 0;
    const std::string out = captured([&] { res = qub_loadppc(&card.h, k.port, img.data(), int(img.size()), 4096); });
    EXPECT_EQ(res, int(img.size())) << out;
    EXPECT_EQ(cpu->holds, 2);
    EXPECT_EQ(cpu->releases, 1);
    EXPECT_FALSE(cpu->held);
    EXPECT_EQ(cpu->ram[0x100], 0x11);
    EXPECT_EQ(cpu->ram[0x103], 0x44);
    EXPECT_TRUE(cpu->held_at[0x100]);
    // Block count (4 bytes: one block, plus one) big-endian at 0x820.
    EXPECT_EQ(cpu->ram[0x820], 0);
    EXPECT_EQ(cpu->ram[0x823], 2);
    EXPECT_TRUE(cpu->held_at[0x823]);
    // The body after the release, one 32-byte block.
    EXPECT_EQ(cpu->ram[0x4000], 0xAA);
    EXPECT_EQ(cpu->ram[0x4003], 0xDD);
    EXPECT_EQ(cpu->ram[0x401F], 0);
    EXPECT_FALSE(cpu->held_at[0x4000]);
    EXPECT_EQ(cpu->ram.count(0x4020), 0u);
    EXPECT_EQ(cpu->beats, 1u); // one heartbeat read at verbose 0
  }
}

TEST(PpcLoad, ModuleHeartbeatReadsAndDeadProcessor) {
  {
    qor::test::OpenedCard card(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=1,PM1=HESTRA"});
    auto cpu = qor::sim::fit_pm_processor(*card.card, 0x23);
    qub_setkeyl(&card.h, 0, KEY_VERBOSE, 2);
    Bytes img = elf({{0xFD000000, 4, 4, {1, 2, 3, 4}}});
    int res = 0;
    const std::string out = captured([&] { res = qub_loadppc(&card.h, 11, img.data(), int(img.size()), 4096); });
    EXPECT_EQ(res, int(img.size()));
    // Verbose 2: four reads, each printed, then a newline.
    EXPECT_EQ(out, " HBT0=00000001 HBT1=00000002 HBT2=00000003 HBT3=00000004\n");
  }
  {
    qor::test::OpenedCard card(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=1,PM1=HESTRA"});
    auto cpu = qor::sim::fit_pm_processor(*card.card, 0x23);
    cpu->dead = true;
    Bytes img = elf({{0xFD000000, 4, 4, {1, 2, 3, 4}}});
    int res = 0;
    captured([&] { res = qub_loadppc(&card.h, 11, img.data(), int(img.size()), 4096); });
    EXPECT_EQ(res, -1);
  }
}

TEST(PpcLoad, EmptyImageOnAModuleOnlyReleasesAndChecksTheHeartbeat) {
  qor::test::OpenedCard card(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=1,PM1=HESTRA"});
  auto cpu = qor::sim::fit_pm_processor(*card.card, 0x23);
  int res = -5;
  captured([&] { res = qub_loadppc(&card.h, 11, nullptr, 0, 4096); });
  EXPECT_EQ(res, 0);
  EXPECT_EQ(cpu->holds, 2);
  EXPECT_EQ(cpu->releases, 1);
  EXPECT_TRUE(cpu->ram.empty());
  EXPECT_EQ(cpu->beats, 1u);
}

// The file loader: on card type 10 the code goes to port 1, which the loader
// takes for the processor module at port 11 (the card's processor sits on
// its one module site); elsewhere port 0 is the card's own processor.
TEST(PpcLoad, FileLoaderPortOnTypeTenAndOnTheCardsOwnProcessor) {
  Bytes img = elf({{0xFD000100, 4, 4, {0x11, 0x22, 0x33, 0x44}}});
  {
    qor::test::OpenedCard card(CardDesc::of_type(10), {.items = "IOM=NONE"});
    fwtest::FwRoot fw;
    fw.write(fw.dat("code.prm"), fwtest::prm(img));
    auto cpu = qor::sim::fit_pm_processor(*card.card, 0x23);
    auto own = qor::sim::fit_boot_ram(*card.card);
    int res = 0;
    const std::string out = captured([&] { res = qub_loadfile(&card.h, "code", LOAD_PPC); });
    EXPECT_EQ(res, int(img.size())) << out;
    EXPECT_EQ(cpu->ram[0x100], 0x11);
    EXPECT_EQ(cpu->releases, 1);
    for (uint16_t m : own->mcsr_at) ASSERT_EQ(m, 0xFFFF);
  }
  {
    qor::test::OpenedCard card(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=1,PM1=HESTRA"});
    fwtest::FwRoot fw;
    fw.write(fw.dat("code.prm"), fwtest::prm(img));
    auto cpu = qor::sim::fit_pm_processor(*card.card, 0x23);
    auto own = qor::sim::fit_boot_ram(*card.card);
    int res = 0;
    const std::string out = captured([&] { res = qub_loadfile(&card.h, "code", LOAD_PPC); });
    EXPECT_EQ(res, int(img.size())) << out;
    EXPECT_EQ(own->ram[0x100], 0x11);
    EXPECT_EQ(cpu->holds, 0);
    EXPECT_TRUE(cpu->ram.empty());
  }
}

} // namespace
