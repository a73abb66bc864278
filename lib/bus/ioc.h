// The I/O controller's byte port, its registers, the test-point selection
// and the IOC signature with the per-side flag words.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int32_t wrioc(QUBSTRUCT* p, int32_t address, int32_t value, int bytes);
int32_t rdioc(QUBSTRUCT* p, int32_t address, int bytes);
int32_t ioc_wr(QUBSTRUCT* p, int32_t address, int32_t value);
int32_t ioc_rd(QUBSTRUCT* p, int32_t address);
int setTpMpc(QUBSTRUCT* p, int value);
void setIOCsig(QUBSTRUCT* p, int extra, const char* text);
}

namespace qor::bus {
// One write or read of the IOC byte port register.
int32_t port_write(QUBSTRUCT* p, uint32_t w);
uint32_t port_read(QUBSTRUCT* p);
} // namespace qor::bus
