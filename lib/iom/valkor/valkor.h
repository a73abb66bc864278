// The valkor module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// One Si5326 word (register address in bits 8-15, value in bits 0-7)
// through the ES module's register 0. 0.
int esxd_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word);
}
