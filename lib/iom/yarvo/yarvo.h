// The yarvo module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_yarvo_dump(QUBSTRUCT* p, int side, int flags);
}
