// The ostrel module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_setup_ostrel_gain(QUBSTRUCT* p, int side, int gain);
int qub_enable_ostrel(QUBSTRUCT* p, int site, int on);
int qub_setup_ostrel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// One Si5326 word (address << 8 | value) through module register 0.
void ostrel_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word);
// One converter configuration word (address << 8 | value) through module register 0.
void ostrel_a2d_cfg(QUBSTRUCT* p, int site, uint32_t word);
}
