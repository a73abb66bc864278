// The d2pse module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_d2pse(QUBSTRUCT* p, int site);
}
