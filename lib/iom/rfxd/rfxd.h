// The rfxd module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Tuning.
int rfxd_set_freq(QUBSTRUCT* p, int side, double freq);
int rfxd_set_gain(QUBSTRUCT* p, int side, int gain);
int rfxd_set_bw(QUBSTRUCT* p, int side, int bw);
int rfxd_set_opts(QUBSTRUCT* p, int side, int opts);
// The gain control loop.
int rfxd_agc_update(QUBSTRUCT* p, int side);
int rfxd_agc_init(QUBSTRUCT* p, int side, int a, int b);
// Readings: the tuned frequency, the module memory, the RF power.
double rfxd_get_freq(QUBSTRUCT* p, int side);
int rfxd_rdram_s(QUBSTRUCT* p, int side, int addr);
int rfxd_rdram_i(QUBSTRUCT* p, int side, int addr);
int rfxd_get_rfpwr(QUBSTRUCT* p, int side);
// The debug commands 0x81-0x8F of a port's module, with their data word.
int rfxd_debug_op(QUBSTRUCT* p, int port, int code, int32_t data);
// The module's bring-up of a port.
int rfxd_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}
