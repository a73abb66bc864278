// The UDP modules: the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_sdds(QUBSTRUCT* p, int site);
}
