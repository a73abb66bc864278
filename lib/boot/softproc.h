// Soft processors: memory windows and access, code loading, NVMe control.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::boot {

// The window code and the port a memory access takes for the flags.
struct Window {
  uint32_t code;
  int port;
};
Window window_of(int port, uint32_t flags);

} // namespace qor::boot

extern "C" {
int32_t jvm_rwmem(QUBSTRUCT* p, int port, int32_t address, void* words, int count, int flags);
int32_t jvm_rmem(QUBSTRUCT* p, int port, int32_t address, int flags);
int jvm_wmem(QUBSTRUCT* p, int port, int32_t address, int32_t value, int flags);
int jvm_wmemb(QUBSTRUCT* p, int port, int32_t address, int32_t value, int flags);
}
