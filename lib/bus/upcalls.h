// What the bus layer needs of higher layers, through hooks registered at
// start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::bus::up {

// Module operations behind the debug commands of an RF tuner module port
// (module drivers): code 0x81-0x8F with its data word.
inline Hook<int(QUBSTRUCT* p, int port, int code, int32_t data)> rfxd_debug_op{"rfxd debug command"};

// The system registers of the core that a core-hosted handle drives (cores):
// the processor-module bus words of such a handle.
struct CoreRegisters {
  Hook<int32_t(ZIDA* core, int32_t address)> read{"core system register read"};
  Hook<int(ZIDA* core, int32_t address, int32_t value)> write{"core system register write"};
};
inline CoreRegisters core_registers;

} // namespace qor::bus::up
