// The cxd module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_setup_cxd(QUBSTRUCT* p, int side, int dir, int rate, int gain);
}
