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
