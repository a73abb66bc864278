// What the processor-module layer reaches in higher layers, through hooks
// the card layer registers at start-up (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::pm::up {

// Module operations behind the debug commands of an RF tuner module port
// (module drivers): code 0x81-0x8F with its data word.
inline Hook<int(QUBSTRUCT* p, int port, int code, int32_t data)> rfxd_debug_op{"rfxd debug command"};
// The card-activity check of the tuner configuration (card layer).
inline Hook<int(QUBSTRUCT* p, int mode)> qub_active{"qub_active"};

} // namespace qor::pm::up

namespace qor::pm::up {

// Module identification (module framework): the SoC load check of a port's
// module (0 when the side is in its usual mode) and whether side 1 holds the
// zarvik variant of the selvik converter.
inline Hook<int(QUBSTRUCT* p, int port)> checkModuleMode{"checkModuleMode"};
inline Hook<int(QUBSTRUCT* p)> isZarvik{"isZarvik"};

} // namespace qor::pm::up
