// The lumbra module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_enable_lumbra(QUBSTRUCT* p, int site, int on);
int qub_setup_lumbra(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// One Si5326 word (address << 8 | value) through module register 4.
void lumbra_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word);
}
