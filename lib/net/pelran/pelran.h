// The pelran SONET module (SONET revision 7): the family's functions.
#pragma once

#include <cstdint>

#include "qub.h"

// The family's enable, set-up, key read and dump are public (qub.h).
extern "C" {
// A write of the Si5326 clock chip's register reg (shared by both ports).
int pelran_synclk_cfg(QUBSTRUCT* p, int port, int reg, int value);
// A module register write, read back and reported with SNTCHKJTG.
int pelran_qubwmodreg(QUBSTRUCT* p, int port, int32_t reg, int32_t value);
// A transceiver register written through the reconfiguration controller: 0,
// or -1 while the controller stays busy.
int write_reconfigphy_reg(QUBSTRUCT* p, int port, int reg, int value);
// Waits for the transmit PLL's lock of a port, resetting the PLLs between
// up to `tries` looks: 0 locked, -1 not.
int pelran_phypll_locked(QUBSTRUCT* p, int port, int tries);
}
