// The cdr2d module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_cdr2d(QUBSTRUCT* p, int site);
}
