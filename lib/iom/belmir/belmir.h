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
// The interpolator filter for FPGA interpolation n: 0, or -1 with a message
// for an interpolation without a filter.
int belmir_polyfilt(QUBSTRUCT* p, int port, int n);
// Writes taps x n polyphase coefficients (tap i, phase j at i x n + j) to a
// part: buffered on card types 7 and 8, else through the part's window.
int belmir_coewr(QUBSTRUCT* p, int port, int part, const int32_t* coefs, int taps, int n);
// Loads the two half-band banks of a part (registers 0-33 after register
// 256 selects the bank). 0.
int belmir_loadcoefs(QUBSTRUCT* p, int port, int part);
// Programs the DAC clock synthesizer for a DAC rate (Hz); k divides the
// rates of the mismatch warning. 0.
int belmir_lmx2582(QUBSTRUCT* p, int port, int64_t dacrate, int k);
// The synthesizer's mixing bits (registers 46 and 31) in the process's
// table, written to the chip. 0.
int belmir_lmx2582_mix(QUBSTRUCT* p, int port, int m);
// Programs the DAC's NCO: the frequency achieved (Hz), or -1 with a message
// for a frequency the 32-bit word cannot hold (nothing written).
double belmir_max5868_tune(QUBSTRUCT* p, int port, int64_t dacrate, int inv, double freq);
}
