// The I/O controller packing sequence of a module port.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int set_iom_sequence(QUBSTRUCT* p, int port, int32_t mcfg, int bits, int rate, int flags);
}
