// The velmor module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_velmor(QUBSTRUCT* p, int site, int on);
int qub_setup_velmor(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}
