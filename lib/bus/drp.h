// The transceivers' configuration port (DRP) and the transceiver dump.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int dump_mgt(QUBSTRUCT* p, int dmac);
}
