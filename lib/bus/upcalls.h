// What the bus layer needs of higher layers, through hooks registered at
// start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::bus::up {

// The system registers of the core that a core-hosted handle drives (cores):
// the processor-module bus words of such a handle.
struct CoreRegisters {
  Hook<int32_t(ZIDA* core, int32_t address)> read{"core system register read"};
  Hook<int(ZIDA* core, int32_t address, int32_t value)> write{"core system register write"};
};
inline CoreRegisters core_registers;

} // namespace qor::bus::up
