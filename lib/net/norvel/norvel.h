// The norvel SONET module (SONET revision 5): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_norvel(QUBSTRUCT* p, int site, int on);
// The module's own set-up of a port.
int qub_setup_norvel(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain);
}
