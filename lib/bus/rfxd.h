// Debug commands of an RF tuner module port, reached through the JTAG
// memory window.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::bus {
// A debug command 0x80-0x8F of an RF tuner module port: the data word.
int32_t rfxd_debug(QUBSTRUCT* p, int port, int code, int32_t data, int bytes);
} // namespace qor::bus
