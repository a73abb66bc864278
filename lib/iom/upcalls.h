// What the module layer reaches in higher layers, through hooks registered
// at start-up by the layer that serves them (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::iom::up {

// Loading an installation file into a module: its FPGA image or its code,
// by name and load code (kind | target). Served by the firmware loaders.
struct Files {
  device::Hook<int(QUBSTRUCT* p, const char* name, int flags)> load{"loading a module's firmware file"};
};
inline Files files;

} // namespace qor::iom::up
