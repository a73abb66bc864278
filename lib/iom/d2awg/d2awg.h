// The d2awg module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int d2awg_set_attn(QUBSTRUCT* p, int side, int attn);
int d2awg_set_clat(QUBSTRUCT* p, int port, int32_t clat);
int qub_enable_d2awg(QUBSTRUCT* p, int site, int on);
int qub_setup_d2awg(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}

namespace qor::iom {
// The module register key write of the waveform modules (every revision):
// register 0 is the clock latency; the others are not written.
int32_t d2awg_module_key(QUBSTRUCT* p, int port, int32_t addr, int32_t value);
} // namespace qor::iom
