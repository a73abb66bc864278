// Command modules on a simulated card: the configuration and part table,
// the words of a command, the buffer waits, the session and its lock.
#include <gtest/gtest.h>

#include "bus/cmdmod_fixture.h"
#include "os/clock.h"

using namespace cmdmodtest;
using qor::sim::CmdModDesc;

namespace {

TEST_F(CmdModTest, ConfigurationPartTableAndSession) {
  fit();
  int r = -9;
  const std::string err = captured([&] { r = getmoduleconfig(obj.get()); }, Stream::Err);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(err, ""); // no trace without flag 4
  EXPECT_EQ(obj->modid, 0x2C);
  EXPECT_EQ(obj->hw_version, 0x8A);
  EXPECT_EQ(obj->sw_version, 0x53);
  EXPECT_EQ(obj->nparts, 6);
  EXPECT_EQ(obj->clock, 250);
  EXPECT_EQ(uint32_t(obj->crc), kCrc);
  EXPECT_EQ(obj->key, int32_t(kKey));
  struct {
    int i, subid, partid, address;
  } rows[] = {{0, 0, 0, 0},     {1, 0, 28, 0x16},  {2, 0, 29, 0x17}, {3, 0, 1, 0x01},
              {4, 0, 23, 0x05}, {5, -1, 23, 0x85}, {6, 0, 0, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(obj->parts[row.i].subid, row.subid) << row.i;
    EXPECT_EQ(obj->parts[row.i].partid, row.partid) << row.i;
    EXPECT_EQ(obj->parts[row.i].address, row.address) << row.i;
  }
  // The module's lock is held under the key; one control pulse went out.
  EXPECT_EQ(mod->lock_key(), kKey);
  EXPECT_EQ(mod->sessions, 1);
  EXPECT_EQ(mod->pulses, 1);
}

TEST_F(CmdModTest, ConfigurationTraces) {
  fit();
  obj->flags = MODULE_TRACE_CFG;
  int r = -9;
  const std::string err = captured([&] { r = getmoduleconfig(obj.get()); }, Stream::Err);
  ASSERT_EQ(r, 0);
  for (const char* line :
       {"Module Configuration : ModID = 0x2c\n", "HW Ver = 2.1.2\n", "SW Ver = 1.2.3\n", "Num Parts = 6\n",
        "Part Config for Module: Part 2 at addr 0x16\nRAW = 0x16001c00\nPart ID = 28\nPart SubID = 0\nPart Addr = "
        "0x16\n",
        "Part Config for Module: Part 6 at addr 0x85\nRAW = 0x850017ff\nPart ID = 23\nPart SubID = -1\n",
        "Command Key = 0x5a\n", "Lock Session: session_lock = 0\n", "Active Session Key: 0x5a\n",
        "Lock Session: session_lock = 1\n", "CRC = 0x8653a5d3\nCalculated CRC = 0x8653a5d3\nConfig Clock = 250MHZ\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n--- in ---\n" << err;
}

TEST_F(CmdModTest, CommandWords) {
  fit();
  open_session();
  const uint32_t room = kKey << 24 | 0x167004; // the first key << 24 | 0x167004
  struct {
    int partid, subid, op, arg;
    int32_t data, mask;
    std::vector<std::pair<uint32_t, uint32_t>> want;
  } cases[] = {
      // ops 0-3 load the mask first
      {23,
       0,
       2,
       7,
       0x1234,
       0xFF00,
       {{kWindow + 4, room},
        {kWindow, 0xFF00},
        {kWindow + 4, 0x5A052FFF},
        {kWindow, 0x1234},
        {kWindow + 4, 0x5A052007}}},
      {23,
       -1,
       0,
       0,
       int32_t(0xABCD),
       -1,
       {{kWindow + 4, room},
        {kWindow, 0xFFFFFFFF},
        {kWindow + 4, 0x5A852FFF},
        {kWindow, 0xABCD},
        {kWindow + 4, 0x5A850000}}},
      // other ops do not
      {28, 0, 6, 5, 1, 0xFFFF, {{kWindow + 4, room}, {kWindow, 1}, {kWindow + 4, 0x5A166005}}},
      // part 0 is address 0
      {0,
       0,
       3,
       4,
       0,
       -1,
       {{kWindow + 4, room},
        {kWindow, 0xFFFFFFFF},
        {kWindow + 4, 0x5A002FFF},
        {kWindow, 0},
        {kWindow + 4, 0x5A003004}}},
  };
  for (const auto& c : cases) {
    rig.sim.clear_trace();
    EXPECT_EQ(cmdcfg_ctl(obj.get(), c.partid, c.subid, c.op, c.arg, c.data, c.mask), 0) << c.partid;
    EXPECT_EQ(writes(), c.want) << c.partid << " op " << c.op;
  }
  // The module took them under the session key, masked.
  EXPECT_EQ(mod->reg(0x05, 7), 0x1200u);
  EXPECT_EQ(mod->value(0x85), 0xABCDu);
  int op = -1, field = -1, arg = -1;
  int32_t data = -1;
  ASSERT_EQ(cmdcfg_stat(obj.get(), 28, 0, &op, &field, &arg, &data), 0);
  EXPECT_EQ(uint32_t(data), kCrc); // the answer of part 0 register 4
  EXPECT_EQ(op, 3);
  EXPECT_EQ(field, 0);
  EXPECT_EQ(arg, 4);
  for (const auto& c : mod->log) EXPECT_FALSE(c.refused) << c.address << " " << c.op;
}

TEST_F(CmdModTest, PartNotOnModuleSendsNothing) {
  fit();
  open_session();
  rig.sim.clear_trace();
  int r = 0;
  const std::string out = captured([&] { r = cmdcfg_ctl(obj.get(), 40, 0, 2, 1, 5, -1); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "ERROR: Part ID: 40 (0) Not On Module\n");
  EXPECT_EQ(captured([&] { r = cmdcfg_ctl(obj.get(), 23, 1, 2, 1, 5, -1); }), "ERROR: Part ID: 23 (1) Not On Module\n");
  EXPECT_TRUE(qor::test::commands(rig.sim, 16).empty());
  EXPECT_TRUE(qor::test::commands(rig.sim, 17).empty());
}

// The wait for room gives up as the buffer wait does: after 5000
// unsuccessful reads the next one ends it, and no command goes out.
TEST_F(CmdModTest, WaitForRoomStopsAfter5000Reads) {
  fit();
  open_session();
  struct {
    int full;
    int result;
    const char* out;
    size_t reads, written;
  } cases[] = {
      {5000, 0, "", 5001, 3},
      {5001, -1, "ERROR: COMMAND BUFFER!!!!!!", 5001, 1},
      {-1, -1, "ERROR: COMMAND BUFFER!!!!!!", 5001, 1},
  };
  for (const auto& c : cases) {
    mod->faults.full_reads = c.full;
    rig.sim.clear_trace();
    int r = 0;
    EXPECT_EQ(captured([&] { r = cmdcfg_ctl(obj.get(), 28, 0, 6, 5, 1, 0); }), c.out) << c.full;
    EXPECT_EQ(r, c.result) << c.full;
    EXPECT_EQ(reads_of(kWindow), c.reads) << c.full;
    EXPECT_EQ(writes().size(), c.written) << c.full; // the room query alone when it gave up
  }
  mod->faults.full_reads = 0;
}

TEST_F(CmdModTest, BufferWaitStopsAfter5000Pairs) {
  fit();
  open_session();
  struct {
    int busy;
    int result;
    const char* out;
  } cases[] = {{0, 0, ""}, {5000, 0, ""}, {5001, -1, "ERROR: COMMAND BUFFER!!!!!!"}};
  for (const auto& c : cases) {
    mod->faults.busy_reads = c.busy;
    rig.sim.clear_trace();
    int r = 0;
    EXPECT_EQ(captured([&] { r = cmdcfg_bufclr(obj.get()); }), c.out) << c.busy;
    EXPECT_EQ(r, c.result) << c.busy;
    EXPECT_EQ(reads_of(kWindow + 4), size_t(c.busy < 5001 ? c.busy + 1 : 5001)) << c.busy;
  }
}

TEST_F(CmdModTest, Delay) {
  fit();
  open_session();
  EXPECT_EQ(cmdcfg_delay(obj.get(), 40), 0);
  EXPECT_EQ(mod->timer_count, 10000u); // 40 us at 250 MHz
  EXPECT_EQ(mod->delays, 1);
  int r = 0;
  rig.sim.clear_trace();
  EXPECT_EQ(captured([&] { r = cmdcfg_delay(obj.get(), -1); }), "ERROR: Delay of -1 usec at 250 MHz out of range\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(captured([&] { r = cmdcfg_delay(obj.get(), 20000000); }),
            "ERROR: Delay of 20000000 usec at 250 MHz out of range\n");
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(writes().empty());
}

TEST_F(CmdModTest, LockQueriesAndReadBufferStatus) {
  fit();
  open_session();
  obj->flags = MODULE_TRACE_CFG;
  ASSERT_EQ(cmdcfg_ctl(obj.get(), 23, 0, 3, 1, 0, -1), 0);
  ASSERT_EQ(cmdcfg_ctl(obj.get(), 23, 0, 3, 2, 0, -1), 0);
  std::string err = captured([&] { EXPECT_EQ(cmdcfg_checklock(obj.get()), 0); }, Stream::Err);
  EXPECT_EQ(err, "Session Status: lock=1, active_key=90, cmd_key=90\n");
  err = captured([&] { EXPECT_EQ(getrdbufstat(obj.get()), 0); }, Stream::Err);
  EXPECT_EQ(err,
            "Read Buffer Status: Output Ready=0x2 : Input Ready=0xf\n"
            "Read Commands in Buffer Status: 0x00167005 : 0x00000002\n");
  obj->flags = 0;
  EXPECT_EQ(captured([&] { EXPECT_EQ(getrdbufstat(obj.get()), 0); }, Stream::Err), "");
}

TEST_F(CmdModTest, SessionHeldUnderAnotherKey) {
  fit();
  mod->faults.held_key = 0x33;
  obj->flags = MODULE_TRACE_LOCK;
  int r = 0;
  std::string out, err;
  const uint64_t t0 = qor::os::clock().now_us();
  {
    qor::test::Capture e(Stream::Err);
    out = captured([&] { r = module_lock(obj.get(), nullptr); });
    err = e.text();
  }
  const uint64_t spent = qor::os::clock().now_us() - t0;
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "ERROR: Unable to obtain CMD lock in module_lock() ");
  std::string want;
  for (int i = 0; i < 7; ++i) want += "module_lock()   status: 00000000 FFFFFFFF \n";
  EXPECT_EQ(err, want);
  // Seven tries, each asking for a key; the lock never changed hands.
  EXPECT_EQ(logged(7, 10), 7);
  EXPECT_EQ(mod->sessions, 0);
  EXPECT_EQ(mod->lock_key(), 0x33u);
  EXPECT_EQ(obj->key, 0);
  // 1 + 2 + 5 + 12 + 31 + 111 ms of back-off in virtual time.
  EXPECT_GE(spent, 162000u);
  EXPECT_LT(spent, 163000u);
  // Once the holder lets go the session opens.
  mod->faults.held_key = 0;
  captured([&] { r = module_lock(obj.get(), nullptr); }, Stream::Err);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(mod->lock_key(), obj->key);
}

TEST_F(CmdModTest, ChecksumMismatchReleasesTheSession) {
  fit();
  mod->faults.crc_xor = 0x100;
  int r = 0;
  const std::string out = captured([&] { r = getmoduleconfig(obj.get()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "ERROR: Checksum error in Module Configuration. Retrying...");
  EXPECT_EQ(mod->sessions, 1);
  EXPECT_EQ(mod->releases, 1);
  EXPECT_EQ(mod->lock_key(), 0u);
  EXPECT_EQ(obj->key, 0);
  EXPECT_EQ(uint32_t(obj->crc), kCrc ^ 0x100);
  // module_lock tries again, seven times in all.
  captured([&] { r = module_lock(obj.get(), nullptr); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(mod->sessions, 8);
  EXPECT_EQ(mod->releases, 8);
}

// A module that reads 0 has no parts: no command window at -256.
TEST_F(CmdModTest, SilentModuleIsRefused) {
  fit();
  mod->faults.silent = true;
  rig.sim.clear_trace();
  int r = 0;
  const std::string out = captured([&] { r = getmoduleconfig(obj.get()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "ERROR: No command module on port 1: configuration word 0x00000000\n");
  EXPECT_EQ(obj->nparts, 0);
  EXPECT_EQ(obj->key, 0);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(qor::test::commands(rig.sim, 17).size(), 2u); // the configuration and hardware words
  // Nothing can be sent on it either, part 0 included.
  EXPECT_EQ(captured([&] { r = cmdcfg_ctl(obj.get(), 0, 0, 3, 4, 0, -1); }), "ERROR: Part ID: 0 (0) Not On Module\n");
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(writes().empty());
}

// P = 1: no descriptors, the window at module address 0, and only part 0.
TEST_F(CmdModTest, OnePartModule) {
  CmdModDesc d;
  d.parts.clear();
  fit(d);
  int r = 0;
  captured([&] { r = getmoduleconfig(obj.get()); });
  EXPECT_EQ(r, -1); // no command core to lock
  EXPECT_EQ(obj->nparts, 1);
  rig.sim.clear_trace();
  EXPECT_EQ(cmdcfg_ctl(obj.get(), 0, 0, 3, 5, 0, -1), 0);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {4, 0x167004}, {0, 0xFFFFFFFF}, {4, 0x00002FFF}, {0, 0}, {4, 0x00003005}};
  EXPECT_EQ(writes(), want);
  EXPECT_EQ(captured([&] { r = cmdcfg_ctl(obj.get(), 28, 0, 7, 0, 0, 0); }), "ERROR: Part ID: 28 (0) Not On Module\n");
  EXPECT_EQ(r, -1);
}

TEST_F(CmdModTest, LockAndUnlockNeedACommandModuleTarget) {
  fit();
  obj->target = 0;
  rig.sim.clear_trace();
  int r = 0;
  EXPECT_EQ(captured([&] { r = module_lock(obj.get(), nullptr); }), "ERROR: Invalid C3 target in module_lock() ");
  EXPECT_EQ(r, -2);
  EXPECT_EQ(captured([&] { r = module_unlock(obj.get(), nullptr); }), "ERROR: Invalid C3 target in module_unlock() ");
  EXPECT_EQ(r, -2);
  EXPECT_TRUE(qor::test::commands(rig.sim, 16).empty());
  EXPECT_TRUE(qor::test::commands(rig.sim, 17).empty());
  EXPECT_TRUE(mod->log.empty());
}

TEST_F(CmdModTest, LockThenUnlock) {
  fit();
  obj->flags = MODULE_TRACE_LOCK;
  int r = -9;
  std::string err = captured([&] { r = module_lock(obj.get(), nullptr); }, Stream::Err);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err, "module_lock()   status: 0000005A 00000000 \n");
  EXPECT_EQ(mod->lock_key(), kKey);
  err = captured([&] { r = module_unlock(obj.get(), nullptr); }, Stream::Err);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err, "module_unlock() status: 0000005A 00000000 \n");
  EXPECT_EQ(obj->key, 0);
  EXPECT_EQ(mod->lock_key(), 0u);
  // The next session gets the next key.
  captured([&] { r = module_lock(obj.get(), nullptr); }, Stream::Err);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(obj->key, 0x5B);
}

// A core that sticks after its budget of op-6 controls (release, lock and
// the first pulse): the opening times out and says so.
TEST_F(CmdModTest, CoreStuckAfterItsControlBudget) {
  fit();
  mod->faults.op6_budget = 3;
  int r = 0;
  const std::string out = captured([&] { r = getmoduleconfig(obj.get()); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(out.find("ERROR: COMMAND BUFFER!!!!!!"), std::string::npos) << out;
  EXPECT_EQ(obj->key, 0);
  EXPECT_EQ(mod->pulses, 0); // the closing edge of the pulse never went out
}

} // namespace

namespace {

// A driver's conversation: lock, writes and reads, the buffer wait, one
// answer per read in the order the reads were queued, unlock.
TEST_F(CmdModTest, DriverConversation) {
  fit();
  mod->set_reg(0x05, 3, 0x11111111);
  mod->set_reg(0x85, 9, 0x22222222);
  int r = -9;
  captured([&] { r = module_lock(obj.get(), nullptr); });
  ASSERT_EQ(r, 0);
  EXPECT_EQ(cmdcfg_ctl(obj.get(), 23, 0, 2, 4, 0x0000ABCD, 0x0000FFFF), 0);
  EXPECT_EQ(cmdcfg_ctl(obj.get(), 23, 0, 3, 4, 0, -1), 0);
  EXPECT_EQ(cmdcfg_ctl(obj.get(), 23, -1, 3, 9, 0, -1), 0);
  EXPECT_EQ(cmdcfg_ctl(obj.get(), 23, 0, 3, 3, 0, -1), 0);
  EXPECT_EQ(cmdcfg_bufclr(obj.get()), 0);
  struct {
    int field, arg;
    uint32_t data;
  } want[] = {{0x05, 4, 0xABCD}, {0x85, 9, 0x22222222}, {0x05, 3, 0x11111111}};
  for (const auto& w : want) {
    int op = -1, field = -1, arg = -1;
    int32_t data = 0;
    ASSERT_EQ(cmdcfg_stat(obj.get(), 28, 0, &op, &field, &arg, &data), 0);
    EXPECT_EQ(op, 3);
    EXPECT_EQ(field, w.field);
    EXPECT_EQ(arg, w.arg);
    EXPECT_EQ(uint32_t(data), w.data);
  }
  EXPECT_EQ(cmdcfg_bufclr(obj.get()), 0);
  EXPECT_EQ(module_unlock(obj.get(), nullptr), 0);
  EXPECT_EQ(mod->lock_key(), 0u);
  EXPECT_EQ(mod->queued(), 0u);
  for (const auto& c : mod->log) EXPECT_FALSE(c.refused) << c.address << " " << c.op;
  // After the release the module takes no part command under the old key.
  const int32_t old = kKey;
  obj->key = old;
  EXPECT_EQ(cmdcfg_ctl(obj.get(), 23, 0, 2, 4, 1, -1), 0);
  EXPECT_TRUE(mod->log.back().refused);
  EXPECT_EQ(mod->reg(0x05, 4), 0xABCDu);
}

} // namespace
