// The belmir module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int belmir_setgain(QUBSTRUCT* p, int side, int value, int key, int32_t* state);
int belmir_setfreq(QUBSTRUCT* p, int side, int32_t* state, double freq);
int belmir_set_rfopts(QUBSTRUCT* p, int side, int32_t* state, int opts);
int belmir_setmtoff(QUBSTRUCT* p, int side, int32_t* state, double value);
int belmir_rdtemp(QUBSTRUCT* p, int side);
int belmir_rfpwr(QUBSTRUCT* p, int side, int32_t* state);
int belmir_adclm(QUBSTRUCT* p, int side, int mode, int32_t* state);
double belmir_ntpoff(QUBSTRUCT* p, int side);
int belmir_max5868_pin(QUBSTRUCT* p, int site, int mask, int on);
int belmir_clkstat(QUBSTRUCT* p, int site);
int belmir_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// Prints the state block. 0 (-1 without a block).
int belmir_dump_state(QUBSTRUCT* p, int port, const int32_t* state);
}
