// The ulvek module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_ulvek(QUBSTRUCT* p, int site, int on);
}
