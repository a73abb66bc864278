// Command modules: a configuration block and a command window in module
// memory through which the host addresses the module's parts by part
// number, in a session protected by a key and the module's lock.
//
// Calling order: allocate (or force-initialise) an object with target kind
// 1, take the card lock, module_lock, any number of cmdcfg_ctl and
// cmdcfg_delay, cmdcfg_bufclr, one cmdcfg_stat(obj, 28, 0, ...) per queued
// answer in the order the reads were queued, cmdcfg_bufclr, module_unlock,
// free the object, release the card lock. Nothing here is thread-safe: the
// card lock covers a whole session.
//
// Results: 0 done, -1 refused or failed, unless said otherwise.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {

inline constexpr uint32_t MODULE_OBJ_MAGIC = 0xA035FC41u; // a valid object

enum {
  MODULE_QUEUE_ENTRIES = 4096,
  MODULE_PART_ENTRIES = 256,
  MODULE_STATE_REGS = 24,
  MODULE_TARGET_CMD = 1, // the only target kind: a command module
  MODULE_TRACE_CFG = 4,  // flags: configuration and session traces
  MODULE_TRACE_LOCK = 8, // flags: lock and state-register traces
};

// One part of the module: descriptor i of its configuration. The address
// is kept unsigned so that addresses 0x80-0xFF stay apart from "none".
typedef struct module_part {
  int8_t subid;
  int16_t partid;
  uint8_t address;
} module_part;

typedef struct module_qentry {
  int32_t word[2];
} module_qentry;

typedef struct module_queue {
  module_qentry entry[MODULE_QUEUE_ENTRIES];
  int32_t count;
} module_queue;

// What an object talks to: target kind (1), module port and card handle.
typedef struct module_target {
  int32_t kind;
  int32_t port;
  QUBSTRUCT* p;
} module_target;

// The host's record of one conversation with a command module.
typedef struct module_obj {
  uint32_t magic;  // MODULE_OBJ_MAGIC while valid
  int32_t type_id; // module type id (2; module_fcn takes 2 and 3)
  int32_t flags;   // MODULE_TRACE_CFG, MODULE_TRACE_LOCK
  int8_t modid;
  uint8_t hw_version;
  uint8_t sw_version;
  int8_t nparts; // P: descriptors 1 .. P-1, window at (P-1) * 256
  int32_t crc;   // the CRC the module reported
  int32_t clock; // the module's clock, MHz
  int32_t key;   // key of the open session; 0: none
  int32_t state[MODULE_STATE_REGS];
  module_queue qcmd;
  module_queue qsta;
  int32_t target; // target kind
  int32_t port;
  QUBSTRUCT* p;
  module_part parts[MODULE_PART_ENTRIES]; // entry i from descriptor i; entry 0 stays zero
} module_obj;

// Objects.
module_obj* module_alloc_obj(int type_id, const module_target* target, void* unused);
int module_init_obj(module_obj* obj, int type_id, const module_target* target, void* unused);
int module_free_obj(module_obj* obj, void* unused);
int module_validate_obj(const module_obj* obj);
int module_clear_qcmd(module_obj* obj, void* unused);
int module_clear_qsta(module_obj* obj, void* unused);
int module_add_qcmd(module_obj* obj, const module_qentry* entry);
int module_dispatch_qcmd(module_obj* obj, void* unused);
int module_retrieve_qsta(module_obj* obj, void* unused);
module_obj* mod_alloc_obj(void);
int mod_init_obj(module_obj* obj);
int mod_force_init_obj(module_obj* obj);
int mod_free_obj(module_obj* obj);
int mod_validate_obj(const module_obj* obj);

// The address of a part: 0 for part 0, else that of the first of the first
// count entries with the part and sub id; -1 when none.
int partaddrlookup(const module_part* table, int count, int partid, int subid);
int pt_c3core_lookuppartaddr(const module_part* table, int count, int partid, int subid);

// Commands, queries and the session.
int cmdcfg_ctl(module_obj* obj, int partid, int subid, int op, int arg, int32_t data, int32_t mask);
int cmdcfg_stat(module_obj* obj, int partid, int subid, int* op, int* field, int* arg, int32_t* data);
int cmdcfg_bufclr(module_obj* obj);
int cmdcfg_delay(module_obj* obj, int usec);
int cmdcfg_getcmdkey(module_obj* obj);
int cmdcfg_checklock(module_obj* obj);
int cmdcfg_locksession(module_obj* obj);
int getrdbufstat(module_obj* obj);
// Reads descriptor i into *entry (when given); the raw word.
int32_t getpartconfig(QUBSTRUCT* p, int port, int i, module_obj* obj, module_part* entry);
int getmoduleconfig(module_obj* obj);
int module_lock(module_obj* obj, void* unused);
int module_unlock(module_obj* obj, void* unused);

// State registers.
int mod_get_state(module_obj* obj);
int mod_set_state(module_obj* obj);
int module_get_state(module_obj* obj);
int module_set_state(module_obj* obj);

// The queue round trip.
int module_fcn(module_obj* obj);

// Kept for callers of the older core interface: each does nothing, 0.
int c3core_ctl(module_obj* obj, int partid, int subid, int op, int arg, int32_t data, int32_t mask);
int c3core_stat(module_obj* obj, int partid, int subid, int* op, int* field, int* arg, int32_t* data);
int c3core_getcmdkey(module_obj* obj);
int c3core_checklock(module_obj* obj);
int c3core_locksession(module_obj* obj);
int c3core_delay(module_obj* obj, int usec);
int c3core_bufclr(module_obj* obj);

} // extern "C"
