// Module enables by class and revision, and the status word of the health
// record (the D2RF command-module query in particular).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bus/cmdmod_fixture.h"
#include "iom_fixture.h"
#include "platform/sim/iom/selvik/selvik.h"

namespace {

using iomtest::ModCard;
using qor::test::captured;

// Module register writes (card command 27) since the trace was cleared:
// {register, value}.
std::vector<std::pair<uint32_t, uint32_t>> modreg_writes(ModCard& m) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& e : m.cmds(27)) out.push_back({e.cmd[1], e.cmd[2]});
  return out;
}

TEST(ModuleEnable, SddsWritesByDirection) {
  struct Case {
    const char* iom1;
    int on;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
  };
  // The expected writes all go to register 0 and read in pairs, a word such as 0x1000 or 0xC000
  // and then a small value. Switching DXSDDS on gives 0 to both words first and then 1 to both;
  // switching it off only gives 0 to 0x1000. The vectors are compared whole, so order and repeats
  // count.
  const Case cases[] = {
      {"DXSDDS", 1, {{0, 0x1000}, {0, 0}, {0, 0xC000}, {0, 0}, {0, 0x1000}, {0, 1}, {0, 0xC000}, {0, 1}}},
      {"DXSDDS", 0, {{0, 0x1000}, {0, 0}}},
      {"SDDSXD", 0, {{0, 0x1000}, {0, 0}, {0, 0x44AF}, {0, 32}, {0, 0x44AF}, {0, 32}}},
  };
  for (const auto& c : cases) {
    ModCard m(iomtest::series5(), std::string("IOM1=") + c.iom1 + ",IOM2=NONE", false, false);
    QUBSTRUCT* p = m.p();
    qub_setkeyl(p, 0, KEY_VERBOSE, QUBV_PROGRESS);
    // Drops what opening the card has traced, so that the comparison below sees the writes of the
    // enable alone.
    m.clear();
    std::string out = captured([&] { EXPECT_EQ(qub_enable_module(p, 1, c.on), 0); });
    EXPECT_EQ(out, "SDDS Enable port=1 enable=" + std::to_string(c.on) + "\n") << c.iom1 << " " << c.on;
    EXPECT_EQ(modreg_writes(m), c.writes) << c.iom1 << " " << c.on;
  }
}

TEST(ModuleEnable, PortsServedAndLoopBackFlag) {
  struct Case {
    int port;
    uint32_t flags;
    std::string out;
  };
  // Ports 0 and 3 both stand for site 1 followed by site 2. With 0x80 in the flags even the
  // progress line is absent.
  const Case cases[] = {
      {1, 0, "SDDS Enable port=1 enable=1\n"},
      {2, 0, "SDDS Enable port=2 enable=1\n"},
      {0, 0, "SDDS Enable port=1 enable=1\nSDDS Enable port=2 enable=1\n"},
      {3, 0, "SDDS Enable port=1 enable=1\nSDDS Enable port=2 enable=1\n"},
      {3, 0x80, ""},
      {1, 0x80, ""},
  };
  for (const auto& c : cases) {
    ModCard m(iomtest::series5(), "IOM1=DXSDDS,IOM2=DXSDDS", false, false);
    QUBSTRUCT* p = m.p();
    qub_setkeyl(p, 0, KEY_VERBOSE, QUBV_PROGRESS);
    // Set only after opening, and ORed in so that the flags the open left stay as they are.
    p->flags |= c.flags;
    EXPECT_EQ(captured([&] { qub_enable_module(p, c.port, 1); }), c.out) << c.port << " " << c.flags;
  }
}

TEST(ModuleEnable, CorvilPartZero) {
  ModCard m(iomtest::series5(), "IOM1=LB2D3,IOM2=NONE"); // the L-band converter of revision 3
  QUBSTRUCT* p = m.p();
  ASSERT_EQ(p->mtype[0], -18);
  ASSERT_EQ(p->mrev[0], 3);
  using Cmd = qor::sim::ModPart::Cmd;
  qub_enable_module(p, 1, 1);
  qub_enable_module(p, 1, 0);
  const auto& log = m.mod(1).part(0).log;
  // One command per call. This has to be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(log.size(), 2u);
  // Copies just op, arg, data and mask, so any other field of a logged command takes no part in
  // the comparison.
  auto plain = [](Cmd c) { return Cmd{c.op, c.arg, c.data, c.mask}; };
  EXPECT_EQ(plain(log[0]), (Cmd{0, 0, 4, 0xFFFFFFFFu}));
  EXPECT_EQ(plain(log[1]), (Cmd{0, 0, 0, 0xFFFFFFFFu}));
  EXPECT_EQ(p->partmode[0], 0);
}

TEST(ModuleEnable, BelmirWithoutStateBlockIsLeftAlone) {
  ModCard m(iomtest::series5(), "IOM1=D2AWG3,IOM2=NONE");
  QUBSTRUCT* p = m.p();
  ASSERT_EQ(p->mtype[0], 27);
  ASSERT_EQ(p->mrev[0], 3);
  for (int on : {1, 0}) EXPECT_EQ(captured([&] { qub_enable_module(p, 1, on); }), "");
  EXPECT_TRUE(m.mod(1).parts.empty());
}

TEST(ModuleEnable, OtherClassesDoNothing) {
  for (const char* name : {"RFXD", "GPS", "TEST", "NONE"}) {
    ModCard m(iomtest::series5(), std::string("IOM1=") + name + ",IOM2=" + name, false, false);
    QUBSTRUCT* p = m.p();
    m.clear();
    EXPECT_EQ(captured([&] { EXPECT_EQ(qub_enable_module(p, 3, 1), 0); }), "") << name;
    EXPECT_TRUE(m.cmds().empty()) << name;
  }
}

TEST(ModuleEnable, SelvikOffLeavesPartZeroWhileTheOtherSiteIsSetUp) {
  struct Case {
    int on;
    uint32_t other; // the other site's card status word
    bool part_write;
  };
  // Only switching off while the other site's word is nonzero skips the write; switching on writes
  // whatever that word holds.
  const Case cases[] = {{1, 0, true}, {1, 7, true}, {0, 0, true}, {0, 7, false}};
  for (const auto& c : cases) {
    ModCard m(iomtest::series5(), "IOM1=A2D20,IOM2=NONE");
    QUBSTRUCT* p = m.p();
    ASSERT_EQ(p->mtype[0], -3);
    ASSERT_EQ(p->mrev[0], 20);
    m.c.card->set_mem(p->cbase | 0x7FFE, c.other);
    auto model = qor::sim::fit_selvik(*m.c.card);
    captured([&] { qub_enable_module(p, 1, c.on); });
    const auto part0 = model->part(0);
    EXPECT_EQ(!part0.empty(), c.part_write) << c.on << " " << c.other;
    // The data path control: 3 on, 1 off.
    if (!part0.empty()) {
      // Only the last write to the part is checked, as it is the one that decides the final state.
      EXPECT_EQ(part0.back().data, c.on ? 3u : 1u);
    }
  }
}

// The D2RF site's status field from the query answer d and PREFX, worked
// out by hand: p = 1 when PREFX is above 0 and d bit 0 is clear; the field is
// p when d bit 1 is set, else p + 2.
class D2rfStatus : public cmdmodtest::CmdModTest {
protected:
  D2rfStatus() : CmdModTest("IOM1=D2RF,IOM2=NONE") {}
};

TEST_F(D2rfStatus, FieldFromQueryAnswer) {
  struct Case {
    uint32_t d;
    bool prefx;
    uint32_t field;
  };
  // For d = 0 with PREFX, p is 1 and bit 1 is clear, so the field is 1 + 2 = 3. For d = 3 with
  // PREFX, bit 0 forces p to 0 and bit 1 drops the 2, giving 0.
  const Case cases[] = {{2, false, 0}, {0, false, 2}, {0, true, 3}, {1, true, 2}, {3, true, 0}, {2, true, 1}};
  fit();
  QUBSTRUCT* p = &rig.h;
  ASSERT_EQ(p->mtype[0], 32);
  ASSERT_EQ(p->mtype[1], 0);
  char* const own = p->config; // the handle's own string, freed by qub_close
  for (const auto& c : cases) {
    mod->set_value(0x01, c.d);
    // The handle points at a string literal from here on, which must never reach free. Keep
    // ASSERTs out of this loop: one that failed would return before the pointer is put back.
    p->config = const_cast<char*>(c.prefx ? "PREFX" : "");
    int32_t w = 0;
    captured([&] { w = status_flags(p); });
    // The field sits in bits 8 to 11. The cast to unsigned keeps a negative word from shifting in
    // ones.
    EXPECT_EQ((uint32_t(w) >> 8) & 0xFu, c.field) << c.d << " " << c.prefx;
    EXPECT_EQ(uint32_t(w) >> 12, 0u);
    // Each query has to give back the module lock and bring the handle's lock count to zero,
    // whatever the answer was.
    EXPECT_EQ(mod->lock_key(), 0u);
    EXPECT_EQ(p->lcount, 0);
  }
  p->config = own;
}

TEST_F(D2rfStatus, FailedLockGivesAllOnesAndFreesEverything) {
  fit();
  QUBSTRUCT* p = &rig.h;
  ASSERT_EQ(p->mtype[0], 32);
  ASSERT_EQ(p->mtype[1], 0);
  // A key that is already held makes the handle's own attempt to lock fail.
  mod->faults.held_key = 0x33;
  // Repeated so that a count left behind by one failed attempt would show up in the next.
  for (int i = 0; i < 3; ++i) {
    int32_t w = 0;
    const std::string out = captured([&] { w = status_flags(p); });
    // A real answer gives 0 to 3, so 0xF cannot be mistaken for one.
    EXPECT_EQ((uint32_t(w) >> 8) & 0xFu, 0xFu);
    EXPECT_NE(out.find("ERROR: ENABLE: Command Module Lock Failed!!\n"), std::string::npos);
    EXPECT_EQ(p->lcount, 0);
    // The other holder's key must survive, as a failed attempt may not release a lock it never
    // got.
    EXPECT_EQ(mod->lock_key(), 0x33u);
  }
  // Once the lock is free again the query runs.
  mod->faults.held_key = 0;
  mod->set_value(0x01, 2);
  // Starts at all ones, so the zero field expected below can only come from the call.
  int32_t w = -1;
  captured([&] { w = status_flags(p); });
  EXPECT_EQ((uint32_t(w) >> 8) & 0xFu, 0u);
  EXPECT_EQ(mod->lock_key(), 0u);
}

TEST(StatusFlags, EmptySitesLeaveFieldsZero) {
  ModCard m(iomtest::series5(), "IOM1=NONE,IOM2=NONE", false, false);
  QUBSTRUCT* p = m.p();
  // The mask takes bits 8 to 15 only; the rest of the word is not checked here.
  EXPECT_EQ(status_flags(p) & 0xFF00, 0);
}

} // namespace
