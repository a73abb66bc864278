// The ostvik SONET module (SONET revision 6): the family's functions.
#pragma once

#include <cstdint>

#include "qub.h"

// The family's enable, set-up, key read and dump are public (qub.h).
extern "C" {
// A write of the Si5326 clock chip's register reg (shared by both ports).
int ostvik_synclk_cfg(QUBSTRUCT* p, int port, int reg, int value);
}
