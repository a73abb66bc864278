// The I/O module framework: the functions other layers call. A module
// family's own functions are declared in its folder (iom/<family>/), and the
// framework reaches them through the family's record (iom/driver.h).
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

namespace qor::iom {
// The calibration of the module link of a port through the IOC (memory test
// mode 14, which the processor-module layer's test_memory reaches through
// its hook, pm/upcalls.h; it runs the other modes itself): 0 good
// or nothing to do, -1 failed. A port below 0 is the first processor-module
// site's.
int iom_link_test(QUBSTRUCT* p, int port);
} // namespace qor::iom
