// What the processor-module layer needs of higher layers: interfaces named
// for the need, registered once at start-up (device/hooks.h). The card's
// services (activity check, a core's card) are device/upcalls.h's; the
// module port feeding a tuner is the data path's port kinds. Data files
// are read directly (pm/tuners/filter.h).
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

} // namespace qor::pm::up
