// Module register keys by family: reads through the module registers or the
// network modules' key reads, and writes.
#include <string>

#include "iom/d2awg/d2awg.h"
#include "iom/iom.h"
#include "iom_fixture.h"

namespace {

using iomtest::ModCard;

// A series-5 card opened with module `iom1` in site 1 (its class and
// revision come from the open), with the module registers the key reads
// look at.
struct KeyCard {
  explicit KeyCard(const std::string& iom1) : m(iomtest::series5(), "IOM1=" + iom1 + ",IOM2=NONE", false, false) {
    auto& regs = m.iom->modregs[0].regs;
    regs[0x40000] = 0x4000;
    regs[3] = 0x3;
    regs[4] = 0x4;
  }
  QUBSTRUCT* p() { return m.p(); }
  ModCard m;
};

TEST(ModReg, RegisterKeys) {
  struct {
    const char* iom1;
    int addr;
    int32_t want;
    bool reads;
    uint32_t reg;
  } cases[] = {
      {"TGSXD2", 4, 0x4000, true, 0x40000},
      {"DXTGS2", 3, 0x4000, true, 0x40000},
      {"TGSXD3", 3, 0, false, 0},
      {"TGSXD3", 4, 0x4000, true, 0x40000},
      {"TGSXD1", 3, 3, true, 3},
      {"SNTXD5", 4, 4, true, 4},
      {"A2D9", 3, 3, true, 3},
  };
  for (const auto& c : cases) {
    KeyCard k(c.iom1);
    k.m.clear();
    EXPECT_EQ(qub_getkey_module(k.p(), 1, c.addr), c.want) << c.iom1;
    auto r = k.m.cmds(28);
    ASSERT_EQ(r.size(), c.reads ? 1u : 0u) << c.iom1;
    if (c.reads) {
      EXPECT_EQ(r[0].cmd[1], c.reg);
    }
  }
  // The clocked SONET modules' own key reads: key 4 is register 4 of port 1
  // on the ostvik, the pelran's key-4 register (written 0, then read).
  for (int rev : {6, 7}) {
    KeyCard k("SNTXD" + std::to_string(rev));
    k.m.clear();
    EXPECT_EQ(qub_getkey_module(k.p(), 1, 4), rev == 6 ? 4 : 0);
    auto r = k.m.cmds(28);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cmd[1], rev == 6 ? 4u : 0x90000u);
  }
  // Register key writes.
  {
    KeyCard k("D2AWG2");
    k.m.clear();
    EXPECT_EQ(qub_setkey_module(k.p(), 1, 5, 77), 0);
    EXPECT_TRUE(k.m.cmds().empty());
    EXPECT_EQ(qub_setkey_module(k.p(), 1, 0, 77), 0);
    // The output latency: shadow word 0x40 and the Si5326's register 16.
    auto& regs = k.m.iom->modregs[0].regs;
    EXPECT_EQ(regs[0x90000040u], 77u);
    EXPECT_EQ(regs[0x70000000u], 0x400000u | (77u << 8));
  }
  KeyCard k("A2D2");
  k.m.clear();
  EXPECT_EQ(qub_setkey_module(k.p(), 1, 0x20, 0x55), 0);
  EXPECT_EQ(k.m.iom->modregs[0].regs[0x20], 0x55u);
}

} // namespace
