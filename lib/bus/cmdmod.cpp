// Command modules: commands and queries through the command window, the
// module's configuration and part table, and the session with its lock.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/cmdmod.h"
#include "bus/pmbus.h"
#include "device/handle.h"
#include "hw/cmdmod_hw.h"

namespace hw = qor::hw;

namespace {

// Talks to a command module through one data word and one control word in its memory. cmdcfg_ctl
// sends the commands: it looks up the part's address, waits for buffer room, then writes data and
// control with the session key in the control word; queries leave their answers in the same two
// words. getmoduleconfig fills the part count, part table, key and clock that the other calls rely
// on, and leaves a session open when it succeeds. module_lock repeats it with growing pauses, and
// module_unlock gives the session back.
bool usable(const module_obj* o) { return module_validate_obj(o) == 0 && qor::device::good_magic(o->p); }

int32_t rd(const module_obj* o, int32_t address) { return qub_jpmemrd(o->p, o->port, address, 4); }
void wr(const module_obj* o, int32_t address, int32_t value) { qor::bus::jpmemwr(o->p, o->port, address, value, 4); }

// The command window: its data word; the control word follows.
int32_t window(const module_obj* o) { return (o->nparts - 1) * hw::kCmdModWindowStep; }

// With key 0 these bits are all zero, which is how commands go out before a session has a key.
uint32_t key_bits(const module_obj* o) { return uint32_t(o->key) << hw::kCtlKeyShift; }

// Operation and argument are masked so that neither can spill into the neighbouring fields; head
// must already hold key and address in place.
uint32_t control(uint32_t head, int op, int arg) {
  return head | (uint32_t(op) & hw::kCtlOpMask) << hw::kCtlOpShift | (uint32_t(arg) & hw::kCtlArgMask);
}

// Waits until the command buffer has room for a command: asks the command
// core for its buffer level and reads it until it is at most 500. Gives up
// like the buffer wait does, having sent no command.
bool room(const module_obj* o, int32_t base) {
  // Built by hand with the core's fixed address, because cmdcfg_ctl calls this function itself and
  // would recurse.
  const uint32_t ask = control(key_bits(o) | hw::kCoreAddr << hw::kCtlAddrShift, hw::kOpQuery, hw::kQueryBuffer);
  wr(o, base + hw::kCmdModWindowCtl, int32_t(ask));
  // The query is sent once and its answer read again without a pause, at most kBufferWaitReads + 1
  // times.
  for (int i = 0; i <= hw::kBufferWaitReads; ++i)
    if (rd(o, base + hw::kCmdModWindowData) <= hw::kBufferRoom) return true;
  std::printf("ERROR: COMMAND BUFFER!!!!!!");
  return false;
}

// Two bits, three bits, three bits: 0x53 is 01 010 011 and prints as 1.2.3.
void version(char* out, size_t n, uint8_t v) { std::snprintf(out, n, "%d.%d.%d", v >> 6, (v >> 3) & 7, v & 7); }

// A query to the command core: the data word it answers with (the read is
// made whatever the send did; *ok says whether the query went out).
int32_t core_query(module_obj* o, int what, bool* ok) {
  *ok = cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpQuery, what, 0, 0) == 0;
  // An unsent query gives 0, which is also what a free lock reads, so callers must test ok before
  // using the value.
  return *ok ? rd(o, window(o) + hw::kCmdModWindowData) : 0;
}

int core_control(module_obj* o, int what, int32_t data) {
  return cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpCore, what, data, 0);
}

// Gives the session back after a failed opening; the key says no session.
void release_after_failure(module_obj* o) {
  // The release has to go out before the key is cleared, since the control word carries the key.
  core_control(o, hw::kCoreRelease, 0);
  o->key = 0;
}

} // namespace

extern "C" {

// A result of 0 means the words were written to the window, not that the module has carried out
// the command; answers are fetched later with cmdcfg_stat.
int cmdcfg_ctl(module_obj* o, int partid, int subid, int op, int arg, int32_t data, int32_t mask) {
  if (!usable(o)) return -1;
  // Without a part count there is neither a table to search nor a window position, so the lookup
  // is skipped and the command refused.
  const int address = o->nparts >= 1 ? partaddrlookup(o->parts, o->nparts, partid, subid) : -1;
  if (address < 0) {
    std::printf("ERROR: Part ID: %d (%d) Not On Module\n", partid, subid);
    return -1;
  }
  if (op < 0 || uint32_t(op) > hw::kCtlOpMask || arg < 0 || uint32_t(arg) > hw::kCtlArgMask) {
    std::printf("ERROR: Command operation %d argument %d out of range for Part ID: %d\n", op, arg, partid);
    return -1;
  }
  const int32_t base = window(o);
  const uint32_t head = key_bits(o) | (uint32_t(address) << hw::kCtlAddrShift & hw::kCtlAddrMask);
  // The wait must come before the data word is written, because its query uses the same window and
  // its answer appears in the data word.
  if (!room(o, base)) return -1;
  // Register operations take two commands: the first hands over the mask, the second the data.
  // Other operations ignore the mask argument.
  if (op <= hw::kOpReadReg) {
    wr(o, base + hw::kCmdModWindowData, mask);
    wr(o, base + hw::kCmdModWindowCtl, int32_t(control(head, hw::kOpWriteReg, hw::kArgMask)));
  }
  wr(o, base + hw::kCmdModWindowData, data);
  wr(o, base + hw::kCmdModWindowCtl, int32_t(control(head, op, arg)));
  return 0;
}

// Takes one answer off the module's queue per call, so calls must follow the order in which the
// reads were queued. Output pointers may be null, and on failure none of them is written.
int cmdcfg_stat(module_obj* o, int partid, int subid, int* op, int* field, int* arg, int32_t* data) {
  if (cmdcfg_ctl(o, partid, subid, hw::kOpQuery, hw::kQueryPop, 0, 0) != 0) return -1;
  const int32_t base = window(o);
  const int32_t d = rd(o, base + hw::kCmdModWindowData);
  const uint32_t c = uint32_t(rd(o, base + hw::kCmdModWindowCtl));
  if (op) *op = int(c >> hw::kCtlOpShift & hw::kCtlOpMask);
  if (field) *field = int(c >> hw::kCtlAddrShift & hw::kCtlFieldMask);
  if (arg) *arg = int(c & hw::kCtlArgMask);
  if (data) *data = d;
  return 0;
}

int cmdcfg_bufclr(module_obj* o) {
  if (cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpQuery, hw::kQueryBuffer, 0, 0) != 0) return -1;
  const int32_t base = window(o);
  for (int i = 0; i <= hw::kBufferWaitReads; ++i) {
    const int32_t d = rd(o, base + hw::kCmdModWindowData);
    const uint32_t c = uint32_t(rd(o, base + hw::kCmdModWindowCtl));
    // Stricter than the wait for room: the busy bit must be clear and the level must have dropped
    // to zero, so that queued reads have run before their answers are fetched.
    if (!(c & hw::kCtlBusy) && d <= 0) return 0;
  }
  std::printf("ERROR: COMMAND BUFFER!!!!!!");
  return -1;
}

int cmdcfg_delay(module_obj* o, int usec) {
  if (!usable(o)) return -1;
  // The clock is in MHz, so it equals ticks per microsecond: 100 usec at 50 MHz is 5000 ticks. The
  // 64-bit product lets the check below refuse what exceeds 32 bits, such as 100000000 usec at 50
  // MHz.
  const int64_t ticks = int64_t(usec) * o->clock;
  if (usec < 0 || ticks < 0 || ticks > int64_t(UINT32_MAX)) {
    std::printf("ERROR: Delay of %d usec at %d MHz out of range\n", usec, o->clock);
    return -1;
  }
  // The count is written before the start. Both are commands to the module's timer; the host
  // itself does not sleep here.
  if (cmdcfg_ctl(o, hw::kPartTimer, 0, hw::kOpWriteReg, hw::kTimerCount, int32_t(uint32_t(ticks)), -1) != 0) return -1;
  return cmdcfg_ctl(o, hw::kPartTimer, 0, hw::kOpWriteReg, hw::kTimerStart, 0, -1);
}

int cmdcfg_getcmdkey(module_obj* o) {
  bool ok;
  const int32_t key = core_query(o, hw::kQueryCmdKey, &ok);
  if (!ok) return -1;
  // Every later command carries this key. A key of 0 is stored too, and cmdcfg_locksession then
  // refuses it.
  o->key = key;
  if (o->flags & MODULE_TRACE_CFG) std::fprintf(stderr, "Command Key = 0x%x\n", unsigned(key));
  return 0;
}

// The result tells only whether both queries went out; lock and key values appear in the trace and
// are not judged.
int cmdcfg_checklock(module_obj* o) {
  bool ok1, ok2;
  const int32_t lock = core_query(o, hw::kQueryLock, &ok1);
  const int32_t active = core_query(o, hw::kQueryActiveKey, &ok2);
  if (!ok1 || !ok2) return -1;
  if (o->flags & MODULE_TRACE_CFG)
    std::fprintf(stderr, "Session Status: lock=%d, active_key=%d, cmd_key=%d\n", lock, active, o->key);
  return 0;
}

int cmdcfg_locksession(module_obj* o) {
  // Key 0 says "no session": no session can be opened under it.
  if (!usable(o) || o->key == 0) return -1;
  const bool trace = (o->flags & MODULE_TRACE_CFG) != 0;
  bool ok;
  int32_t lock = core_query(o, hw::kQueryLock, &ok);
  if (!ok) return -1;
  if (trace) std::fprintf(stderr, "Lock Session: session_lock = %d\n", lock);
  // A nonzero lock means a session is already open, so no attempt is made to take it.
  if (lock != 0) return -1;
  if (core_control(o, hw::kCoreLock, o->key) != 0) return -1;
  const int32_t active = core_query(o, hw::kQueryActiveKey, &ok);
  if (!ok) return -1;
  if (trace) std::fprintf(stderr, "Active Session Key: 0x%x\n", unsigned(active));
  // Testing and taking the lock are separate commands, and another host may get in between; only
  // reading back our own key proves the session is ours.
  if (active != o->key) return -1;
  lock = core_query(o, hw::kQueryLock, &ok);
  if (!ok) return -1;
  if (trace) std::fprintf(stderr, "Lock Session: session_lock = %d\n", lock);
  return 0;
}

int getrdbufstat(module_obj* o) {
  if (!usable(o)) return -1;
  const bool trace = (o->flags & MODULE_TRACE_CFG) != 0;
  const int32_t base = window(o);
  if (cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpQuery, hw::kQueryReadBuf, 0, 0) != 0) return -1;
  uint32_t d = uint32_t(rd(o, base + hw::kCmdModWindowData));
  uint32_t c = uint32_t(rd(o, base + hw::kCmdModWindowCtl));
  if (trace)
    std::fprintf(stderr, "Read Buffer Status: Output Ready=0x%1.1x : Input Ready=0x%1.1x\n", d & 0xF, d >> 4 & 0xF);
  if (cmdcfg_ctl(o, hw::kPartCore, 0, hw::kOpQuery, hw::kQueryReadCmds, 0, 0) != 0) return -1;
  d = uint32_t(rd(o, base + hw::kCmdModWindowData));
  c = uint32_t(rd(o, base + hw::kCmdModWindowCtl));
  if (trace) std::fprintf(stderr, "Read Commands in Buffer Status: 0x%8.8x : 0x%8.8x\n", c, d);
  return 0;
}

int32_t getpartconfig(QUBSTRUCT* p, int port, int i, module_obj* o, module_part* entry) {
  if (!qor::device::good_magic(p)) return -1;
  if (i < 0 || i >= MODULE_PART_ENTRIES) {
    std::printf("ERROR: Part descriptor %d outside 0..%d\n", i, MODULE_PART_ENTRIES - 1);
    return -1;
  }
  // Descriptor 0 is the configuration word itself, which is why the part table is filled from
  // index 1.
  const int32_t raw = qub_jpmemrd(p, port, hw::kCmdModConfigWord + hw::kCmdModDescStep * i, 4);
  const uint32_t w = uint32_t(raw);
  module_part e{};
  // The sub id is signed: a byte of 0xFF becomes -1.
  e.subid = int8_t(w >> hw::kDescSubIdShift & 0xFF);
  e.partid = int16_t(w >> hw::kDescPartIdShift & hw::kDescPartIdMask);
  e.address = uint8_t(w >> hw::kDescAddrShift);
  if (entry) *entry = e;
  if (module_validate_obj(o) == 0 && (o->flags & MODULE_TRACE_CFG)) {
    std::fprintf(stderr, "Part Config for Module: Part %d at addr 0x%x\n", i + 1, unsigned(e.address));
    std::fprintf(stderr, "RAW = 0x%x\n", w);
    std::fprintf(stderr, "Part ID = %d\n", int(w >> hw::kDescPartIdShift & hw::kDescPartIdMask));
    std::fprintf(stderr, "Part SubID = %d\n", int(e.subid));
    std::fprintf(stderr, "Part Addr = 0x%x\n", unsigned(e.address));
  }
  return raw;
}

int getmoduleconfig(module_obj* o) {
  if (!usable(o)) return -1;
  const bool trace = (o->flags & MODULE_TRACE_CFG) != 0;
  const uint32_t cfg = uint32_t(rd(o, hw::kCmdModConfigWord));
  const uint32_t hwword = uint32_t(rd(o, hw::kCmdModHwWord));
  o->modid = int8_t(cfg >> hw::kCfgModIdShift & 0xFF);
  o->sw_version = uint8_t(cfg >> hw::kCfgSwShift & 0xFF);
  o->hw_version = uint8_t(hwword & 0xFF);
  const int8_t parts = int8_t(cfg >> hw::kCfgPartsShift & 0xFF);
  // Must be set before any command is sent, because both the window position and the part lookup
  // depend on it.
  o->nparts = parts;
  if (trace) {
    char hv[16], sv[16];
    version(hv, sizeof hv, o->hw_version);
    version(sv, sizeof sv, o->sw_version);
    std::fprintf(stderr, "Module Configuration : ");
    std::fprintf(stderr, "ModID = 0x%x\n", unsigned(uint8_t(o->modid)));
    std::fprintf(stderr, "HW Ver = %s\n", hv);
    std::fprintf(stderr, "SW Ver = %s\n", sv);
    std::fprintf(stderr, "Num Parts = %d\n", int(parts));
  }
  o->key = 0;
  std::memset(o->parts, 0, sizeof o->parts);
  // No command window without at least the configuration part: a module
  // that reads 0 (or a count above 127) is no command module.
  if (parts < 1) {
    o->nparts = 0;
    std::printf("ERROR: No command module on port %d: configuration word 0x%8.8x\n", o->port, cfg);
    return -1;
  }
  // The checksum is the XOR of the configuration word and descriptors 1 to P-1: words 0x10, 0x03
  // and 0x06 give 0x15. The hardware word is not part of it.
  uint32_t crc = cfg;
  for (int i = 1; i < parts; ++i) crc ^= uint32_t(getpartconfig(o->p, o->port, i, o, &o->parts[i]));
  // Release a session of ours that may be left over, then take a key.
  if (core_control(o, hw::kCoreRelease, -1) != 0 || cmdcfg_getcmdkey(o) != 0) {
    o->key = 0;
    return -1;
  }
  // Here only the key is cleared and no release is sent; the failures after this point do release
  // the session.
  if (cmdcfg_locksession(o) != 0) {
    o->key = 0;
    return -1;
  }
  // The clock read is queued before the CRC read, and the two cmdcfg_stat calls below collect them
  // in that order; swapping one pair alone would exchange the values.
  const bool sent = core_control(o, hw::kCorePulse, 1) == 0 && core_control(o, hw::kCorePulse, 0) == 0 &&
                    cmdcfg_ctl(o, hw::kPartConfig, 0, hw::kOpReadReg, hw::kCfgRegClock, 0, -1) == 0 &&
                    cmdcfg_ctl(o, hw::kPartConfig, 0, hw::kOpReadReg, hw::kCfgRegCrc, 0, -1) == 0;
  int32_t clock = 0, module_crc = 0;
  if (!sent || cmdcfg_bufclr(o) != 0 || cmdcfg_stat(o, hw::kPartCore, 0, nullptr, nullptr, nullptr, &clock) != 0 ||
      cmdcfg_stat(o, hw::kPartCore, 0, nullptr, nullptr, nullptr, &module_crc) != 0) {
    release_after_failure(o);
    return -1;
  }
  o->clock = clock;
  o->crc = module_crc;
  if (trace) {
    std::fprintf(stderr, "CRC = 0x%x\n", unsigned(module_crc));
    std::fprintf(stderr, "Calculated CRC = 0x%x\n", crc);
    std::fprintf(stderr, "Config Clock = %dMHZ\n", clock);
  }
  if (uint32_t(module_crc) == crc) return 0;
  // The retry is made by the loop in module_lock; this function releases the session and returns
  // -1.
  std::printf("ERROR: Checksum error in Module Configuration. Retrying...");
  if (trace) std::fprintf(stderr, "/* Release Session Lock */");
  // The result is ignored on purpose of order: the release is tried whether or not the buffer
  // emptied.
  cmdcfg_bufclr(o);
  release_after_failure(o);
  return -1;
}

// On success the session stays open with its key in the object until module_unlock. A wrong target
// kind gives -2 and is not retried.
int module_lock(module_obj* o, void*) {
  if (module_validate_obj(o) != 0) return -1;
  if (o->target != MODULE_TARGET_CMD) {
    std::printf("ERROR: Invalid C3 target in module_lock() ");
    return -2;
  }
  // Back-off after each failed try but the last (about 161 ms in all).
  static constexpr int64_t kBackoff[] = {1000, 2000, 5000, 12000, 31000, 111000};
  constexpr int kTries = int(sizeof kBackoff / sizeof kBackoff[0]) + 1;
  for (int t = 0; t < kTries; ++t) {
    const int r = getmoduleconfig(o);
    if (o->flags & MODULE_TRACE_LOCK)
      std::fprintf(stderr, "module_lock()   status: %8.8X %8.8X \n", unsigned(o->key), unsigned(r));
    if (r == 0) return 0;
    // Six pauses make seven tries; after the last, t = 6, there is no table entry and nothing left
    // to wait for.
    if (t + 1 < kTries) udelay(kBackoff[t]);
  }
  std::printf("ERROR: Unable to obtain CMD lock in module_lock() ");
  return -1;
}

int module_unlock(module_obj* o, void*) {
  if (module_validate_obj(o) != 0) return -1;
  if (o->target != MODULE_TARGET_CMD) {
    std::printf("ERROR: Invalid C3 target in module_unlock() ");
    return -2;
  }
  // If the release cannot be sent, the key is kept, so the object still holds its session and the
  // call can be repeated.
  if (core_control(o, hw::kCoreRelease, 0) != 0) return -1;
  if (o->flags & MODULE_TRACE_LOCK)
    std::fprintf(stderr, "module_unlock() status: %8.8X %8.8X \n", unsigned(o->key), 0u);
  o->key = 0;
  return 0;
}

} // extern "C"
