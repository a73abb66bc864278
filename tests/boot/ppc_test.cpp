// The ELF loader into the boot RAM of card type 10's main processor.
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
  PpcCard() : card(CardDesc::of_type(10), {.items = "IOM=NONE"}) { boot = qor::sim::fit_boot_ram(*card.card); }
  Bytes ram(uint32_t at, size_t n) const { return Bytes(boot->ram.begin() + at, boot->ram.begin() + long(at + n)); }
  qor::test::OpenedCard card;
  std::shared_ptr<qor::sim::BootRam> boot;
};

TEST(PpcLoad, SegmentsByRegionAndTheBodyLast) {
  PpcCard c;
  Bytes img = elf({{0xFD000100, 6, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                   {0xFE000000, 4, 40, {0xAA, 0xBB, 0xCC, 0xDD}},
                   {0xFFFFFFFC, 4, 4, {0x48, 0x00, 0x20, 0x00}}});
  c.boot->ram[0x106] = c.boot->ram[0x107] = 0x99;   // zeroed by the load
  c.boot->ram[0x4030] = 0x99;                       // inside the body's last block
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
  EXPECT_EQ(c.boot->mcsr_at[0x4040], 0xFFFF);  // nothing past the two blocks
  // The low regions and the count went in while held, the body after release.
  EXPECT_EQ(c.boot->mcsr_at[0x100], 1);
  EXPECT_EQ(c.boot->mcsr_at[0x2FFC], 1);
  EXPECT_EQ(c.boot->mcsr_at[0x823], 1);
  EXPECT_EQ(c.boot->mcsr_at[0x4000], 0);
  EXPECT_EQ(c.boot->mcsr_at[0x403F], 0);
}

TEST(PpcLoad, BadProgramsAreSkippedWithTheirMessage) {
  struct Case {
    const char *name;
    Seg bad;
    std::string message;
  } cases[] = {
      {"600 zeros", {0xFD000200, 0, 600, {}}, "UhOh - too many zeros=600 to insert ELF program - see MAXZEROS\n"},
      // The second program: header 84, data at 52 + 64 + 4 = 120.
      {"past the low region", {0xFD000FFC, 4, 8, {1, 2, 3, 4}},
       "Problem Loading ELF PSec=1 Type=1 VAddr=fd000ffc Paddr=fd000ffc Offset=78 Size=4 8\n"},
      {"outside every region", {0xF0000000, 4, 4, {1, 2, 3, 4}},
       "Problem Loading ELF PSec=1 Type=1 VAddr=f0000000 Paddr=f0000000 Offset=78 Size=4 4\n"},
      {"file size past the file", {0xFD000300, 64, 64, {1, 2, 3, 4}},
       "Problem Loading ELF PSec=1 Type=1 VAddr=fd000300 Paddr=fd000300 Offset=78 Size=64 64\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    PpcCard c;
    Bytes img = elf({{0xFD000000, 4, 4, {9, 8, 7, 6}}, k.bad});
    int res = 0;
    const std::string out = captured([&] { res = qub_loadppc(&c.card.h, 0, img.data(), int(img.size()), 4096); });
    EXPECT_EQ(res, int(img.size()));
    EXPECT_EQ(out, k.message);
    EXPECT_EQ(c.ram(0, 4), (Bytes{9, 8, 7, 6}));  // the good program still loads
    for (uint32_t a = 0x200; a < 0x1000; ++a)
      if (a >= 0x800 && a < 0x824) continue;
      else ASSERT_EQ(c.boot->mcsr_at[a], 0xFFFF) << a;
    EXPECT_EQ(c.ram(0x820, 4), (Bytes{0, 0, 0, 0}));
  }
}

TEST(PpcLoad, NotAnElfOrHeadersPastTheEndFail) {
  struct Case {
    const char *name;
    Bytes img;
    const char *message;
  } cases[] = {
      {"not an ELF", Bytes(64, 'x'), "PPC load must be an ELF file\n"},
      {"too short", Bytes{0x7F, 'E', 'L', 'F'}, "PPC load must be an ELF file\n"},
      {"headers past the end", [] {
         Bytes b = elf({{0xFD000000, 4, 4, {1, 2, 3, 4}}});
         b[45] = 5;  // five headers in a file with room for one
         return b;
       }(),
       "Err: ELF program headers past the end of the 88-byte file\n"},
  };
  for (const Case &k : cases) {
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
