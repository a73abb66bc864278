// The I/O module framework and module drivers: the functions other layers
// call. Those not built yet are loud interims (iom/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Module identification and names.
int getIOMsig(QUBSTRUCT* p, int mode);
const char* getIomName(int code, int rev);
// The status flags word of the health record.
int32_t status_flags(QUBSTRUCT* p);
// Module command buffer: set-up, and running it on a side's module.
int iom_init(QUBSTRUCT* p);
int iom_exec(QUBSTRUCT* p, int side);
// Module ports and enables.
int qub_mport(QUBSTRUCT* p, int side, int dmac, int dir, int bits, int rate, int gain, int flags);
int qub_enable_module(QUBSTRUCT* p, int side, int on);
}

namespace qor::iom {
// Register writes of the type-9 DMA engine part.
int part_write9(QUBSTRUCT* p, int reg, int32_t value);
} // namespace qor::iom
