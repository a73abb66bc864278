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
// Prints the state block. 0 (-1 without a block).
int corvil_dump_state(QUBSTRUCT* p, int port, const int32_t* state);
// The preselector control pair (*p1, *q) of the state block's presel byte
// and frequency. 0 (-1 without a block or an output).
int corvil_presel_decode(QUBSTRUCT* p, int port, int* p1, int* q, const int32_t* state);
}
