// What the processor-module layer needs of higher layers: interfaces named
// for the need, registered once at start-up (device/hooks.h).
#pragma once

#include "device/hooks.h"
#include "qub.h"

namespace qor::pm::up {

// The calibration of a port's module link (memory test mode 14): it restarts
// the module (the wideband converter's reset, a corvil module's parts) before
// each try, so it is the module layer's, which serves it.
struct ModuleLink {
  Hook<int(QUBSTRUCT* p, int port)> calibrate{"the module link calibration"};
};
inline ModuleLink module_link;

} // namespace qor::pm::up
