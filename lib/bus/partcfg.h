// Direct part access through a command-module session (the part found in
// the session's part table): 0, or -1.
#pragma once

#include <cstdint>

extern "C" {
struct module_obj;
int partcfg_write(module_obj* obj, int partid, int subid, int op, int high, int arg, int32_t data, int32_t mask);
int partcfg_read(module_obj* obj, int partid, int subid, int op, int* high, int arg, int32_t* data, int32_t mask);
}
