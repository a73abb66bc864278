// What the bus layer needs of higher layers, through hooks registered at
// start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::bus::up {

// The debug window of the module at a site (1 or 2), as its family has it
// (module drivers): whether the module's JTAG window takes byte-wide writes
// and the debug commands 0x80-0x8F (1) or not (0), the help text of those
// commands (null where none), and a debug command with its data word.
struct ModuleDebug {
  Hook<int(const QUBSTRUCT* p, int site)> takes_commands{"a module's debug window", 0};
  Hook<const char*(const QUBSTRUCT* p, int site)> help{"a module's debug help", nullptr};
  Hook<int(QUBSTRUCT* p, int site, int code, int32_t data)> command{"module debug command of a site"};
};
inline ModuleDebug module_debug;

// The system registers of the core that a core-hosted handle drives (cores):
// the processor-module bus words of such a handle.
struct CoreRegisters {
  Hook<int32_t(ZIDA* core, int32_t address)> read{"core system register read"};
  Hook<int(ZIDA* core, int32_t address, int32_t value)> write{"core system register write"};
};
inline CoreRegisters core_registers;

} // namespace qor::bus::up
