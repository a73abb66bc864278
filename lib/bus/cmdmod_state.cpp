// Command modules: the 24 state registers behind the state part, and the
// round trip of the command and status queues.
#include <cstdint>
#include <cstdio>

#include "bus/cmdmod.h"
#include "hw/cmdmod_hw.h"

namespace hw = qor::hw;

namespace {

// XOR of the registers below the check register. The check register itself is left out, so
// recomputing over a finished block gives the same word; registers 5 and 3 with the rest zero give
// 6.
int32_t check_word(const int32_t* regs) {
  int32_t x = 0;
  for (int i = 0; i < hw::kStateCheck; ++i) x ^= regs[i];
  return x;
}

// The key is cleared even when the release command fails, so in_session will not treat the object
// as having a session. The failure still reaches the caller through the result.
int release(module_obj* o) {
  const int r = cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpCore, hw::kCoreRelease, 0, 0);
  o->key = 0;
  return r;
}

// Reads the registers in the open session (full: also the part's value,
// which replaces the live register). Nothing changes in the object unless
// every step went through.
int read_state(module_obj* o, bool full) {
  // Values are gathered in a local array first, which is what keeps o->state intact on each early
  // return.
  int32_t regs[hw::kStateRegs] = {};
  if (cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpCore, hw::kCorePulse, 0, 0) != 0 || cmdcfg_bufclr(o) != 0) return -1;
  // All read requests go out before the first answer is fetched. The answers are then stored by
  // position, so both loops must run over the registers in the same order.
  for (int i = 0; i < hw::kStateRegs; ++i)
    if (cmdcfg_ctl(o, hw::kPartState, 0, hw::kOpReadReg, i, 0, -1) != 0) return -1;
  if (cmdcfg_bufclr(o) != 0) return -1;
  for (int i = 0; i < hw::kStateRegs; ++i)
    if (cmdcfg_stat(o, hw::kPartCore, 0, nullptr, nullptr, nullptr, &regs[i]) != 0) return -1;
  if (cmdcfg_bufclr(o) != 0) return -1;
  if (full) {
    int32_t live = 0;
    if (cmdcfg_ctl(o, hw::kPartState, 0, hw::kOpRead, 0, 0, -1) != 0 ||
        cmdcfg_stat(o, hw::kPartCore, 0, nullptr, nullptr, nullptr, &live) != 0 || cmdcfg_bufclr(o) != 0)
      return -1;
    // The live value has to be in place before the check word is computed, or the check would
    // cover the replaced register.
    regs[hw::kStateLive] = live;
  }
  regs[hw::kStateCheck] = check_word(regs);
  for (int i = 0; i < hw::kStateRegs; ++i) o->state[i] = regs[i];
  if (o->flags & MODULE_TRACE_LOCK)
    for (int i = 0; i < hw::kStateRegs; ++i)
      std::fprintf(stderr, full ? "GET_STATE-> RG: %8.8X  ST: %8.8X\n" : "GET_STATE-> RG: %3.3d  ST: %8.8X\n",
                   unsigned(i), unsigned(o->state[i]));
  return 0;
}

int write_state(module_obj* o, bool full) {
  // Cleared before the check word is formed, so the check covers the zero. Both changes stay in
  // the object even if a later write fails.
  o->state[hw::kStateCleared] = 0;
  o->state[hw::kStateCheck] = check_word(o->state);
  // A failure stops the loop at once; registers already written to the module are not put back.
  for (int i = 0; i < hw::kStateRegs; ++i)
    if (cmdcfg_ctl(o, hw::kPartState, 0, hw::kOpWriteReg, i, o->state[i], -1) != 0) return -1;
  if (cmdcfg_bufclr(o) != 0) return -1;
  if (o->flags & MODULE_TRACE_LOCK)
    for (int i = 0; i < hw::kStateRegs; ++i)
      std::fprintf(stderr, full ? "SET_STATE-> RG: %8.8X  ST: %8.8X\n" : "SET_STATE-> RG: %3.3d  ST: %8.8X\n",
                   unsigned(i), unsigned(o->state[i]));
  return 0;
}

// The state registers in a session of their own.
int with_session(module_obj* o, int (*step)(module_obj*, bool)) {
  if (module_validate_obj(o) != 0) return -1;
  if (getmoduleconfig(o) != 0) {
    std::printf("ERROR: Command Module is Already Locked!!");
    return -1;
  }
  const int r = step(o, true);
  // The release runs whether or not the step succeeded, since returning early would leave the
  // session open. Success needs both results to be 0.
  const int released = release(o);
  return r == 0 && released == 0 ? 0 : -1;
}

// The state registers in the caller's session.
int in_session(module_obj* o, int (*step)(module_obj*, bool)) {
  if (module_validate_obj(o) != 0) return -1;
  // A zero key means no session is open. The session belongs to the caller, so nothing here
  // releases it, even after a failed step.
  if (o->key == 0) {
    std::printf("ERROR: No command session open for the module state\n");
    return -1;
  }
  return step(o, false);
}

} // namespace

extern "C" {

int mod_get_state(module_obj* o) { return with_session(o, read_state); }
int mod_set_state(module_obj* o) { return with_session(o, write_state); }
int module_get_state(module_obj* o) { return in_session(o, read_state); }
int module_set_state(module_obj* o) { return in_session(o, write_state); }

int module_fcn(module_obj* o) {
  if (module_validate_obj(o) != 0) return -1;
  // Both queues are emptied before the lock is tried, so their contents are gone even if the lock
  // is refused.
  module_clear_qcmd(o, nullptr);
  module_clear_qsta(o, nullptr);
  // Remembers whether the lock was taken here. A session that was already open on entry is used
  // but not unlocked.
  bool took = false, failed = false;
  if (o->key == 0) {
    if (module_lock(o, nullptr) != 0) {
      std::printf("ERROR: Unable to obtain C3 lock in module_fcn ");
      failed = true;
    } else {
      took = true;
    }
  }
  if (!failed) {
    if (o->type_id != 2 && o->type_id != 3) {
      std::printf("ERROR: Invalid module TYPEID in module_qcmd_qsta()  ");
      failed = true;
    } else if (module_dispatch_qcmd(o, nullptr) != 0 || module_retrieve_qsta(o, nullptr) != 0) {
      std::printf("WARNING: Unsuccesful command dispatch ");
      failed = true;
    }
  }
  // A lock taken above is given back even when the type check or the dispatch failed.
  if (took) {
    if (module_unlock(o, nullptr) == 0) return 0;
  } else if (!failed) {
    return 0;
  }
  std::printf("WARNING: Unsuccesful C3 lock release in module_qcmd_qsta ");
  return -7;
}

} // extern "C"
