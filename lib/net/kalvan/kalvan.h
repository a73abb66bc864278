// The kalvan SONET modules (SONET revisions 0-1): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_kalvan(QUBSTRUCT* p, int site);
// The module's own set-up of a port.
int qub_setup_sonet(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain);
}
