// The borvin fiber module (FLZR revision 1): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_borvin(QUBSTRUCT* p, int site, int on);
}
