// Command-module objects: allocation, initialisation, validation, the
// command and status queues, and part address look-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bus/cmdmod.h"
#include "hw/cmdmod_hw.h"

namespace {

// The entries are wiped along with the count, so no earlier command stays behind in the array.
// module_add_qcmd goes by the count alone to find the next slot.
void clear_queue(module_queue& q) {
  std::memset(q.entry, 0, sizeof q.entry);
  q.count = 0;
}

// The fields both initialisations clear.
void clear_session(module_obj* o) {
  // From here on module_validate_obj accepts the object. The type, target and state registers are
  // not touched, so each initialiser deals with those itself.
  o->magic = MODULE_OBJ_MAGIC;
  o->flags = 0;
  o->modid = 0;
  o->hw_version = 0;
  o->sw_version = 0;
  o->nparts = 0;
  o->crc = 0;
  o->clock = 0;
  o->key = 0;
  std::memset(o->parts, 0, sizeof o->parts);
  clear_queue(o->qcmd);
  clear_queue(o->qsta);
}

// A fresh object in zeroed storage; nullptr when there is no memory.
module_obj* fresh_obj() {
  void* m = std::calloc(1, sizeof(module_obj));
  if (m == nullptr) return nullptr;
  // Placement new on calloc storage has to be undone by an explicit destructor call followed by
  // std::free, as free_obj does; delete would not match.
  return new (m) module_obj;
}

int lookup(const module_part* table, int count, int partid, int subid) {
  // The configuration part is answered before the table is looked at, so it resolves to 0 even
  // with a null table.
  if (partid == qor::hw::kPartConfig) return 0;
  if (table == nullptr) return -1;
  if (count > MODULE_PART_ENTRIES) count = MODULE_PART_ENTRIES;
  // The first match wins. The caller's subid is narrowed to a signed byte before the comparison,
  // so 255 is compared as -1.
  for (int i = 0; i < count; ++i)
    if (table[i].partid == partid && table[i].subid == int8_t(subid)) return table[i].address;
  return -1;
}

int free_obj(module_obj* o) {
  if (module_validate_obj(o) != 0) {
    std::printf("ERROR: Attempt to free uninitialized module ");
    return -1;
  }
  o->magic = 0;
  o->~module_obj();
  std::free(o);
  return 0;
}

} // namespace

extern "C" {

// Unlike mod_init_obj, this leaves the state registers as they are. With a null target the kind
// becomes 0, while port and p keep what they held.
int module_init_obj(module_obj* o, int type_id, const module_target* target, void*) {
  if (o == nullptr) return -1;
  clear_session(o);
  o->type_id = type_id;
  o->target = 0;
  if (target != nullptr) {
    o->target = target->kind;
    o->port = target->port;
    o->p = target->p;
  }
  return 0;
}

module_obj* module_alloc_obj(int type_id, const module_target* target, void* unused) {
  module_obj* o = fresh_obj();
  if (o == nullptr) {
    std::printf("ERROR: Allocation of module object failed!!! ");
    return nullptr;
  }
  module_init_obj(o, type_id, target, unused);
  return o;
}

int module_free_obj(module_obj* o, void*) { return free_obj(o); }
int mod_free_obj(module_obj* o) { return free_obj(o); }

// The result is a status, not a truth value: 0 means valid and -1 means null or wrong magic, hence
// the "!= 0" tests in the callers.
int module_validate_obj(const module_obj* o) { return o != nullptr && o->magic == MODULE_OBJ_MAGIC ? 0 : -1; }
int mod_validate_obj(const module_obj* o) { return module_validate_obj(o); }

int mod_init_obj(module_obj* o) {
  if (o == nullptr) return -1;
  clear_session(o);
  std::memset(o->state, 0, sizeof o->state);
  o->target = 0;
  return 0;
}

int mod_force_init_obj(module_obj* o) {
  if (o == nullptr) return -1;
  o->magic = 0;
  return mod_init_obj(o);
}

module_obj* mod_alloc_obj(void) {
  module_obj* o = fresh_obj();
  if (o == nullptr) {
    std::printf("ERROR: Allocation of module object failed!!! ");
    return nullptr;
  }
  mod_init_obj(o);
  return o;
}

int module_clear_qcmd(module_obj* o, void*) {
  if (module_validate_obj(o) != 0) return -1;
  clear_queue(o->qcmd);
  return 0;
}

int module_clear_qsta(module_obj* o, void*) {
  if (module_validate_obj(o) != 0) return -1;
  clear_queue(o->qsta);
  return 0;
}

int module_add_qcmd(module_obj* o, const module_qentry* entry) {
  if (module_validate_obj(o) != 0 || entry == nullptr) return -1;
  // Both ends are checked because the count is used directly as an index. At count 0 the entry
  // goes into slot 0 and the count becomes 1; a full queue refuses the entry and overwrites
  // nothing.
  if (o->qcmd.count < 0 || o->qcmd.count >= MODULE_QUEUE_ENTRIES) return -1;
  o->qcmd.entry[o->qcmd.count++] = *entry;
  return 0;
}

// The queues stay on the host: a command module takes its commands through
// the window one by one.
int module_dispatch_qcmd(module_obj* o, void*) {
  // Only the object and its target kind are checked. The queued entries are neither sent nor
  // removed.
  if (module_validate_obj(o) != 0) return -1;
  if (o->target == MODULE_TARGET_CMD) return 0;
  std::printf("ERROR: Invalid C3 target in module_lock() ");
  return -1;
}

// Retrieval applies the same checks as dispatch and leaves the status queue as it was.
int module_retrieve_qsta(module_obj* o, void*) { return module_dispatch_qcmd(o, nullptr); }

int partaddrlookup(const module_part* table, int count, int partid, int subid) {
  return lookup(table, count, partid, subid);
}

int pt_c3core_lookuppartaddr(const module_part* table, int count, int partid, int subid) {
  return lookup(table, count, partid, subid);
}

// These entry points report success without acting. c3core_stat writes none of its output
// pointers, so the caller's variables keep their values.
int c3core_ctl(module_obj*, int, int, int, int, int32_t, int32_t) { return 0; }
int c3core_stat(module_obj*, int, int, int*, int*, int*, int32_t*) { return 0; }
int c3core_getcmdkey(module_obj*) { return 0; }
int c3core_checklock(module_obj*) { return 0; }
int c3core_locksession(module_obj*) { return 0; }
int c3core_delay(module_obj*, int) { return 0; }
int c3core_bufclr(module_obj*) { return 0; }

} // extern "C"
