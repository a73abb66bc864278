// The lumbra module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// One Si5326 word (address << 8 | value) through module register 4.
void lumbra_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word);
}
