// Debug commands of a module port, reached through the JTAG memory window
// of a module that takes them.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::iom {
// A debug command 0x80-0x8F of a module port: the data word.
int32_t module_debug(QUBSTRUCT* p, int port, int code, int32_t data, int bytes);
} // namespace qor::iom
