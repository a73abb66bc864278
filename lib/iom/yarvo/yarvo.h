// The yarvo module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
// Prints what the module was set up with, from its shadow words: 0.
int qub_yarvo_dump(QUBSTRUCT* p, int port);
}
