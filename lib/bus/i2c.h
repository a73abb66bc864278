// I2C devices through the IOC byte port (MPC) and through the controller's
// own master (AMPC), with their masked writes.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int mpc_write(QUBSTRUCT* p, int32_t address, const void* data, int count);
int mpc_read(QUBSTRUCT* p, int32_t address, void* buffer, int count);
int mpc_writem(QUBSTRUCT* p, int32_t address, int data, int mask);
int ampc_read(QUBSTRUCT* p, int32_t address, void* buffer, int count);
int ampc_write(QUBSTRUCT* p, int32_t address, const void* buffer, int count);
int ampc_writem(QUBSTRUCT* p, int32_t address, int data, int mask);
}
