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
// The fiber gain of a side in dB: kept on the handle (nfgain) and written to
// the side's register 0x17 as the factor 2^(dB/6) in 1.15, at most 0x7FFF.
void set_fiber_gain(QUBSTRUCT* p, int side, int db);
} // namespace qor::bus
