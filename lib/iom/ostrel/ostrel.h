// The ostrel module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// One Si5326 word (address << 8 | value) through module register 0.
void ostrel_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word);
// One converter configuration word (address << 8 | value) through module register 0.
void ostrel_a2d_cfg(QUBSTRUCT* p, int site, uint32_t word);
}
