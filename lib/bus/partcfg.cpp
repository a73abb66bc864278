// Direct part access through a command-module session: the part's window
// index comes from the session's part table.
#include <cstdio>

#include "bus/cmdmod.h"
#include "bus/iomparts.h"
#include "bus/partcfg.h"

namespace {

// Turns a part id and sub id into a window index by searching the session's part table, then
// passes the access on with the session's card and port. Both entry points return -1 before any
// window access when the session or its card pointer is null, or when the part is not in the
// table; that last case also prints an error.
int window_of(const module_obj* obj, int partid, int subid) {
  const int index = partaddrlookup(obj->parts, obj->nparts, partid, subid);
  if (index < 0) std::printf("ERROR: Part ID: %d Not On Module\n", partid);
  return index;
}

} // namespace

extern "C" {

int partcfg_write(module_obj* obj, int partid, int subid, int op, int high, int arg, int32_t data, int32_t mask) {
  if (!obj || !obj->p) return -1;
  const int index = window_of(obj, partid, subid);
  if (index < 0) return -1;
  return qor::bus::part_window_write(obj->p, obj->port, index, op, high, arg, data, mask);
}

int partcfg_read(module_obj* obj, int partid, int subid, int op, int* high, int arg, int32_t* data, int32_t mask) {
  if (!obj || !obj->p) return -1;
  const int index = window_of(obj, partid, subid);
  if (index < 0) return -1;
  return qor::bus::part_window_read(obj->p, obj->port, index, op, high, arg, data, mask);
}

} // extern "C"
