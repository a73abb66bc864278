// The I/O module framework: the functions other layers call. A module
// family's own functions are declared in its folder (iom/<family>/), and the
// framework reaches them through the family's record (iom/driver.h). Those
// not built yet are loud interims (iom/<family>/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Module identification.
int getIOMsig(QUBSTRUCT* p, int mode);
int getSP6id(QUBSTRUCT* p, int port);
// The status flags word of the health record.
int32_t status_flags(QUBSTRUCT* p);
// The state dump and module keys.
int iom_dump_state(QUBSTRUCT* p, int side);
int iom_setkey(QUBSTRUCT* p, int port, int key, void* value);
// Module code reload after a card or IOC boot.
int reloadModuleCode(QUBSTRUCT* p);
}
