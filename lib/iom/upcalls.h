// What the module layer reaches in higher layers, through hooks the card
// layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::iom::up {

// Firmware loading (boot layer): module FPGA images and module code.
inline Hook<int(QUBSTRUCT* p, const char* name, int flags)> qub_loadfile{"qub_loadfile"};

} // namespace qor::iom::up
