// The lorvik SONET module (SONET revision 2): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_lorvik(QUBSTRUCT* p, int site);
}
