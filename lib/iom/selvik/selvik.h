// The selvik module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int selvik_setkeyl(QUBSTRUCT* p, int side, int key, int32_t value);
int selvik_set_freq(QUBSTRUCT* p, int side, int32_t* state, double freq);
int selvik_get_rfpwr(QUBSTRUCT* p, int side);
int selvik_get_temp(QUBSTRUCT* p, int side);
int selvik_get_adclm(QUBSTRUCT* p, int side);
double selvik_ntpoff(QUBSTRUCT* p, int side);
int selvik_wr(QUBSTRUCT* p, int port, int part, int op, int32_t address, int32_t value, int32_t mask);
int selvik_get_clkstat(QUBSTRUCT* p, int site);
int selvik_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// The ADC rate, and the DDC frequency of channel c (from 1; in the shared
// mode every channel reads channel 1's), from port 1's state block; -1
// without one or for a channel beyond it.
double selvik_get_adcrate(QUBSTRUCT* p);
double selvik_get_freq(QUBSTRUCT* p, int c);
}
