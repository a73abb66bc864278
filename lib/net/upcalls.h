// What the network layer needs of higher layers: the soft-processor memory
// functions of the boot layer, through which the network engine's memory is
// read and written. Registered once at start-up by the card layer
// (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::net::up {

struct EngineMemory {
  // count > 0 writes count bytes from words, count < 0 reads -count bytes
  // into words; the last word read.
  Hook<int32_t(QUBSTRUCT* p, int port, int32_t address, void* words, int count, int flags)> rwmem{
      "the network engine's memory"};
  Hook<int32_t(QUBSTRUCT* p, int port, int32_t address, int flags)> rmem{"reading the network engine's memory"};
  Hook<int(QUBSTRUCT* p, int port, int32_t address, int32_t value, int flags)> wmem{
      "writing the network engine's memory"};
};
inline EngineMemory engine_memory;

} // namespace qor::net::up
