// Module register keys by family: reads through the module registers or the
// network modules' key reads, and writes.
#include <string>

#include "iom/iom.h"
#include "iom/d2awg/d2awg.h"
#include "iom_fixture.h"

namespace {

using iomtest::ModCard;

TEST(ModReg, RegisterKeys) {
  ModCard m(iomtest::series5(), "IOM=NONE", false, false);
  QUBSTRUCT* p = m.p();
  auto& regs = m.iom->modregs[0].regs;
  regs[0x40000] = 0x4000;
  regs[3] = 0x3;
  regs[4] = 0x4;
  struct {
    int code, rev, addr;
    int32_t want;
    bool reads;
    uint32_t reg;
  } cases[] = {
      {-26, 2, 4, 0x4000, true, 0x40000}, {26, 2, 3, 0x4000, true, 0x40000},
      {-26, 3, 3, 0, false, 0},           {-26, 3, 4, 0x4000, true, 0x40000},
      {-26, 1, 3, 3, true, 3},            {-13, 5, 4, 4, true, 4},
      {-3, 9, 3, 3, true, 3},
  };
  for (const auto& c : cases) {
    p->mtype[0] = int8_t(c.code);
    p->mrev[0] = int8_t(c.rev);
    m.clear();
    EXPECT_EQ(qub_getkey_module(p, 1, c.addr), c.want) << c.code << " r" << c.rev;
    auto r = m.cmds(28);
    ASSERT_EQ(r.size(), c.reads ? 1u : 0u) << c.code << " r" << c.rev;
    if (c.reads) {
      EXPECT_EQ(r[0].cmd[1], c.reg);
    }
  }
  for (int rev : {6, 7}) {
    p->mtype[0] = -13;
    p->mrev[0] = int8_t(rev);
    std::string out = qor::test::captured([&] { EXPECT_EQ(qub_getkey_module(p, 1, 4), -1); });
    EXPECT_NE(out.find(rev == 6 ? "qub_ostvik_getkey" : "qub_pelran_getkey"), std::string::npos) << out;
  }
  // Register key writes.
  p->mtype[0] = 27;
  p->mrev[0] = 2;
  m.clear();
  EXPECT_EQ(qub_setkey_module(p, 1, 5, 77), 0);
  EXPECT_TRUE(m.cmds().empty());
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_setkey_module(p, 1, 0, 77), 0); });
  EXPECT_NE(out.find("d2awg_set_clat"), std::string::npos);
  p->mtype[0] = -3;
  m.clear();
  EXPECT_EQ(qub_setkey_module(p, 1, 0x20, 0x55), 0);
  EXPECT_EQ(regs[0x20], 0x55u);
}

} // namespace
