// The pavik module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int pavik_setkey(QUBSTRUCT* p, int side, int key, void* value);
int pavik_enable(QUBSTRUCT* p, int site, int on);
int pavik_setup(QUBSTRUCT* p, int site, int flags);
}
