// The enkar fiber module (NF revision 5): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_enkarfiber(QUBSTRUCT* p, int site);
}
