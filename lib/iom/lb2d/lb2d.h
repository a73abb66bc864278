// The lb2d module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Bring-up of a port and its data flow.
int lb2d_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int lb2d_enable(QUBSTRUCT* p, int site, int on);
// RF settings of a side.
int lb2d_set_freq(QUBSTRUCT* p, int side, double freq);
int lb2d_set_gain(QUBSTRUCT* p, int side, int gain);
int lb2d_set_bw(QUBSTRUCT* p, int side, int bw);
int lb2d_set_opts(QUBSTRUCT* p, int side, int opts);
int lb2d_set_attn(QUBSTRUCT* p, int side, int attn);
int lb2d_set_ais(QUBSTRUCT* p, int side, int which, const double* values);
// Readings of a side: the tuned frequency, a register, the options, the RF power.
double lb2d_get_freq(QUBSTRUCT* p, int side);
int32_t lb2d_rd(QUBSTRUCT* p, int side, int32_t reg, int bytes);
int lb2d_get_opts(QUBSTRUCT* p, int side);
int lb2d_get_rfpwr(QUBSTRUCT* p, int side);
}
