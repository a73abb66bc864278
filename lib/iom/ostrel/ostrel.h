// The ostrel module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_setup_ostrel_gain(QUBSTRUCT* p, int side, int gain);
int qub_enable_ostrel(QUBSTRUCT* p, int site, int on);
int qub_setup_ostrel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}
