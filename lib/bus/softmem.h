// Soft-processor memory: the windows through which the host reads and writes
// a soft processor's memory (on the main FPGA, a processor module, or a
// module site), one to four bytes a step.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::bus {

// The window code and the port a memory access takes for the flags.
struct Window {
  uint32_t code;
  int port;
};
Window window_of(int port, uint32_t flags);

} // namespace qor::bus

extern "C" {
// count > 0 writes count bytes from words, count < 0 reads -count bytes into
// words (which may be null); the last word read.
int32_t jvm_rwmem(QUBSTRUCT* p, int port, int32_t address, void* words, int count, int flags);
int32_t jvm_rmem(QUBSTRUCT* p, int port, int32_t address, int flags);
int jvm_wmem(QUBSTRUCT* p, int port, int32_t address, int32_t value, int flags);
int jvm_wmemb(QUBSTRUCT* p, int port, int32_t address, int32_t value, int flags);
}
