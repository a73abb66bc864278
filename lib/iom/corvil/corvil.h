// The corvil module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int corvil_stv6111(QUBSTRUCT* p, int side, int32_t* state);
int corvil_set_rfopts(QUBSTRUCT* p, int side, int32_t* state, int opts);
int corvil_dcs(QUBSTRUCT* p, int side, int32_t* state);
int corvil_rfpwr(QUBSTRUCT* p, int side, int32_t* state);
int corvil_adclm(QUBSTRUCT* p, int side, int mode, int32_t* state);
int corvil_clkstat(QUBSTRUCT* p, int site, int32_t* state);
int corvil_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}
