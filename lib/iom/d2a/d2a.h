// The d2a module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_d2a(QUBSTRUCT* p, int site);
}
