// Module command blocks: word access to a module's soft-processor memory
// window, queueing commands in the handle's block, executing the block on
// the module, and the state block write-back.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int32_t iom_jvm_rd(QUBSTRUCT* p, int port, uint32_t address, int bytes);
int32_t iom_jvm_wr(QUBSTRUCT* p, int port, uint32_t address, int32_t value, int bytes);
int iom_jvm_wrm(QUBSTRUCT* p, int port, uint32_t address, const int32_t* words, int bytes);
// Runs the command buffer on a side's module.
int iom_exec(QUBSTRUCT* p, int side);
int iom_wr(QUBSTRUCT* p, int port, uint32_t address, int32_t data, int size);
void iom_wrb(QUBSTRUCT* p, int port, uint32_t address, int32_t data);
int32_t iom_rd(QUBSTRUCT* p, int port, uint32_t address, int size);
int iom_dly(QUBSTRUCT* p, int port, int us);
int32_t iom_crc(QUBSTRUCT* p, int port, int32_t arg);
int iom_set_state(QUBSTRUCT* p, int side);
}
