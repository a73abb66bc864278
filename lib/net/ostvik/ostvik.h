// The ostvik SONET module (SONET revision 6): the family's functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_enable_ostvik(QUBSTRUCT* p, int site, int on);
// A register key read of the module.
int32_t qub_ostvik_getkey(QUBSTRUCT* p, int side, int32_t addr);
// The module's own set-up of a port.
int qub_setup_ostvik(QUBSTRUCT* p, int site, int dir, int rate, int gain);
// The register dump.
int qub_ostvik_dump(QUBSTRUCT* p, int side, int flags);
// A write of the Si5326 clock chip's register reg (shared by both ports).
int ostvik_synclk_cfg(QUBSTRUCT* p, int port, int reg, int value);
}
