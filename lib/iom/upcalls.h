// What the module layer reaches in higher layers, through hooks the card
// layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::iom::up {

// Register key reads of the clocked SONET modules (network modules).
inline Hook<int32_t(QUBSTRUCT* p, int port, int32_t addr)> qub_ostvik_getkey{"qub_ostvik_getkey"};
inline Hook<int32_t(QUBSTRUCT* p, int port, int32_t addr)> qub_pelran_getkey{"qub_pelran_getkey"};

} // namespace qor::iom::up
