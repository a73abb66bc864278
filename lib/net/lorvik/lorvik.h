// The lorvik SONET module (SONET revision 2): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_reset_lorvik(QUBSTRUCT* p, int site);
// The module's own set-up of a port.
int qub_setup_lorvik(QUBSTRUCT* p, int site, int dir);
}
