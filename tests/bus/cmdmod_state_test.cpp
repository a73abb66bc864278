// Command modules on a simulated card: the state registers and the queue
// round trip.
#include <gtest/gtest.h>

#include "bus/cmdmod_fixture.h"

using namespace cmdmodtest;

namespace {

// These tests drive the module state calls against a simulated module and compare three views of
// the result: the object's 24-word state array, the module's registers and the captured text.
// mod_get_state and mod_set_state take a session and give it back themselves, while
// module_get_state and module_set_state need one already open and leave it open. In both
// directions word 23 is computed as the XOR of words 0-22. The last test queues an entry per table
// row and runs module_fcn with differing types and lock holders.
constexpr uint8_t kState = 0x01; // the state part's address in the default module

TEST_F(CmdModTest, SetStateClearsRegister21AndWritesTheCheckWord) {
  fit();
  for (int i = 0; i < 24; ++i) obj->state[i] = i + 1; // registers 0-22 hold 1 ... 23
  obj->flags = MODULE_TRACE_LOCK;
  int r = -9;
  const std::string err = captured([&] { r = mod_set_state(obj.get()); }, Stream::Err);
  ASSERT_EQ(r, 0);
  // 1 ^ 2 ^ ... ^ 23 is 0; register 21 (22) cleared leaves 22.
  EXPECT_EQ(obj->state[21], 0);
  EXPECT_EQ(obj->state[23], 22);
  for (int i = 0; i < 24; ++i) {
    // Word 23 held 24 before the call; that value takes no part in the result and is replaced by
    // the check word.
    const uint32_t want = i == 21 ? 0 : i == 23 ? 22 : uint32_t(i + 1);
    EXPECT_EQ(mod->reg(kState, uint32_t(i)), want) << i;
  }
  EXPECT_NE(err.find("SET_STATE-> RG: 00000000  ST: 00000001\n"), std::string::npos) << err;
  EXPECT_NE(err.find("SET_STATE-> RG: 00000017  ST: 00000016\n"), std::string::npos) << err;
  // Its own session, released at the end.
  EXPECT_EQ(mod->sessions, 1);
  EXPECT_EQ(mod->lock_key(), 0u);
  EXPECT_EQ(obj->key, 0);
}

TEST_F(CmdModTest, GetStateTakesThePartValueForRegister22) {
  fit();
  // One distinct bit per register makes the XOR show exactly which words went into it.
  for (uint32_t i = 0; i < 24; ++i) mod->set_reg(kState, i, 1u << i);
  mod->set_value(kState, 0xCAFE0000);
  obj->flags = MODULE_TRACE_LOCK;
  int r = -9;
  const std::string err = captured([&] { r = mod_get_state(obj.get()); }, Stream::Err);
  ASSERT_EQ(r, 0);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(uint32_t(obj->state[i]), 1u << i) << i;
  EXPECT_EQ(uint32_t(obj->state[22]), 0xCAFE0000u);
  // Registers 0-21 XOR to 0x003FFFFF. The 1 << 23 stored in register 23 does not appear, so the
  // word is computed and not copied.
  EXPECT_EQ(uint32_t(obj->state[23]), 0xCAC1FFFFu); // 0x003FFFFF ^ 0xCAFE0000
  EXPECT_NE(err.find("GET_STATE-> RG: 00000016  ST: CAFE0000\n"), std::string::npos) << err;
  EXPECT_EQ(mod->lock_key(), 0u);
  EXPECT_EQ(mod->pulses, 2); // the opening's, then the read's
}

TEST_F(CmdModTest, StateInTheCallersSession) {
  fit();
  for (uint32_t i = 0; i < 24; ++i) mod->set_reg(kState, i, 1u << i);
  mod->set_value(kState, 0xCAFE0000);
  int r = -9;
  // Without a session: refused, nothing sent.
  rig.sim.clear_trace();
  EXPECT_EQ(captured([&] { r = module_get_state(obj.get()); }),
            "ERROR: No command session open for the module state\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(captured([&] { r = module_set_state(obj.get()); }),
            "ERROR: No command session open for the module state\n");
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(writes().empty());
  open_session();
  obj->flags = MODULE_TRACE_LOCK;
  std::string err = captured([&] { r = module_get_state(obj.get()); }, Stream::Err);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(uint32_t(obj->state[22]), 1u << 22); // as read
  EXPECT_EQ(uint32_t(obj->state[23]), 0x7FFFFFu);
  // The register number is decimal in this trace, where mod_get_state prints the same register in
  // hex as 00000016.
  EXPECT_NE(err.find("GET_STATE-> RG: 022  ST: 00400000\n"), std::string::npos) << err;
  EXPECT_EQ(logged(1, 0), 0);       // no read of the part's value
  EXPECT_EQ(mod->lock_key(), kKey); // the session stays
  obj->state[21] = 5;
  err = captured([&] { r = module_set_state(obj.get()); }, Stream::Err);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(mod->reg(kState, 21), 0u);
  // The 5 put in word 21 is dropped before the XOR: 0x7FFFFF without bit 21 is 0x5FFFFF.
  EXPECT_EQ(mod->reg(kState, 23), 0x7FFFFFu ^ (1u << 21));
  EXPECT_NE(err.find("SET_STATE-> RG: 023  ST: 005FFFFF\n"), std::string::npos) << err;
  EXPECT_EQ(mod->lock_key(), kKey);
}

TEST_F(CmdModTest, StateWhileAnotherHoldsTheModule) {
  fit();
  mod->faults.held_key = 0x33;
  obj->state[0] = 99;
  int r = 0;
  EXPECT_EQ(captured([&] { r = mod_get_state(obj.get()); }), "ERROR: Command Module is Already Locked!!");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(captured([&] { r = mod_set_state(obj.get()); }), "ERROR: Command Module is Already Locked!!");
  EXPECT_EQ(r, -1);
  // The 99 would be lost if a refused read touched the array, and register 0 would hold it if a
  // refused write got through.
  EXPECT_EQ(obj->state[0], 99);
  EXPECT_EQ(mod->reg(kState, 0), 0u);
  EXPECT_EQ(mod->lock_key(), 0x33u);
}

TEST_F(CmdModTest, StateReadThatTimesOutChangesNothing) {
  fit();
  // Nonzero registers make a partial copy visible, as state[0] must still be 0 after the failure.
  for (uint32_t i = 0; i < 24; ++i) mod->set_reg(kState, i, 7);
  open_session();
  mod->faults.busy_reads = -1;
  int r = 0;
  EXPECT_EQ(captured([&] { r = module_get_state(obj.get()); }), "ERROR: COMMAND BUFFER!!!!!!");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(obj->state[0], 0);
  mod->faults.busy_reads = 0;
}

TEST_F(CmdModTest, QueueRoundTrip) {
  fit();
  struct {
    const char* what;
    int type_id;
    uint8_t held;
    bool session; // a session is open before the call
    // A wrong type alone still returns 0; -7 appears in the rows that also print the release
    // warning.
    int result;
    const char* out;
    uint32_t lock_after; // 0: free; 1: the object's key
  } cases[] = {
      {"takes and gives back the session", 2, 0, false, 0, "", 0},
      {"type 3", 3, 0, false, 0, "", 0},
      {"a wrong type still releases", 5, 0, false, 0, "ERROR: Invalid module TYPEID in module_qcmd_qsta()  ", 0},
      {"in the caller's session", 2, 0, true, 0, "", 1},
      {"a wrong type in the caller's session", 7, 0, true, -7,
       "ERROR: Invalid module TYPEID in module_qcmd_qsta()  WARNING: Unsuccesful C3 lock release in module_qcmd_qsta ",
       1},
      {"no session to be had", 2, 0x33, false, -7,
       "ERROR: Unable to obtain CMD lock in module_lock() ERROR: Unable to obtain C3 lock in module_fcn "
       "WARNING: Unsuccesful C3 lock release in module_qcmd_qsta ",
       0x33},
  };
  for (const auto& c : cases) {
    mod->faults.held_key = c.held;
    // The rows share one object, so a session left open by the previous row has to go before this
    // one sets up its own; the output is discarded.
    captured([&] { module_unlock(obj.get(), nullptr); });
    if (c.session) open_session();
    obj->type_id = c.type_id;
    const module_qentry e{{1, 2}};
    module_add_qcmd(obj.get(), &e);
    int r = -9;
    EXPECT_EQ(captured([&] { r = module_fcn(obj.get()); }), c.out) << c.what;
    EXPECT_EQ(r, c.result) << c.what;
    // The queue is emptied on failure too, so each row starts with just its own entry.
    EXPECT_EQ(obj->qcmd.count, 0) << c.what;
    // The key is known only once a session is open, so 1 in the table stands for it; other values,
    // such as 0x33, are compared literally.
    EXPECT_EQ(mod->lock_key(), c.lock_after == 1 ? uint32_t(obj->key) : c.lock_after) << c.what;
    if (c.lock_after == 1) {
      // Without this, a key of 0 would match a free lock and the check above would pass with no
      // session held.
      EXPECT_NE(obj->key, 0) << c.what;
    }
  }
  mod->faults.held_key = 0;
}

} // namespace
