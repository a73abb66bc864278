// The pavik module family: its functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int pavik_setkey(QUBSTRUCT* p, int side, int key, void* value);
int pavik_enable(QUBSTRUCT* p, int site, int on);
int pavik_setup(QUBSTRUCT* p, int site, int flags);
// Prints the state block at verbose level 3 only. 0 (-1 without a block).
int pavik_dump_state(QUBSTRUCT* p, int port, const int32_t* state);
}
