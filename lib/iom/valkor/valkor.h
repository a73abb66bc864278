// The valkor module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_enable_valkor(QUBSTRUCT* p, int site, int on);
// ES revision 1: dir <= 0 input, > 0 output; rate in samples per second.
int qub_setup_valkor(QUBSTRUCT* p, int site, int dir, int rate);
// One Si5326 word (register address in bits 8-15, value in bits 0-7)
// through the ES module's register 0. 0.
int esxd_wmodreg_si5326(QUBSTRUCT* p, int site, uint32_t word);
}
