// The pelran SONET module (SONET revision 7): the family's functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_enable_pelran(QUBSTRUCT* p, int site, int on);
// A register key read of the module.
int32_t qub_pelran_getkey(QUBSTRUCT* p, int side, int32_t addr);
// The module's own set-up of a port.
int qub_setup_pelran(QUBSTRUCT* p, int site, int dir, int rate, int gain);
// The register dump.
int qub_pelran_dump(QUBSTRUCT* p, int side, int flags);
}
