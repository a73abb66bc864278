// The rovald module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int rovald_set_gain(QUBSTRUCT* p, int side, int gain);
int rovald_get_gain(QUBSTRUCT* p, int side);
int rovald_set_freq(QUBSTRUCT* p, int side, double freq);
double rovald_get_freq(QUBSTRUCT* p, int side);
double rovald_get_rate(QUBSTRUCT* p, int side);
int rovald_get_temp(QUBSTRUCT* p, int side);
int rovald_get_adclm(QUBSTRUCT* p, int side);
// The quenta converter's reset.
int rovald_reset(QUBSTRUCT* p);
int rovald_enable(QUBSTRUCT* p, int site, int on);
int rovald_setup(QUBSTRUCT* p, int site, int dir, int bits, int gain, int rate);
}
