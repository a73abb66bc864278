// The mavrin SONET module (SONET revision 4): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_mavrin(QUBSTRUCT* p, int site, int on);
// The module's own set-up of a port.
int qub_setup_mavrin(QUBSTRUCT* p, int site, int dir);
}
