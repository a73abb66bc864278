// The mavrin SONET module (SONET revision 4): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_mavrin(QUBSTRUCT* p, int site, int on);
}
