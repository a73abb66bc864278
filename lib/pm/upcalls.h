// What the processor-module layer needs of higher layers: interfaces named
// for the need, registered once at start-up (device/hooks.h). The card's
// services (activity check, a core's card) are device/upcalls.h's; the
// module port feeding a tuner is the data path's port kinds.
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::pm::up {

// What module drivers do for processor modules: the reset of the wideband
// converter module (the memory link calibration restarts it).
struct ModuleDrivers {
  Hook<int(QUBSTRUCT* p)> reset_wideband_converter{"resetting the wideband converter module"};
};
inline ModuleDrivers module_drivers;

// Firmware loading: filter taps, look-up tables and other data files of a
// tuner or core, by name and load code (kind | port).
struct Files {
  Hook<int(QUBSTRUCT* p, const char* name, int flags)> load{"loading a firmware file"};
};
inline Files files;

} // namespace qor::pm::up
