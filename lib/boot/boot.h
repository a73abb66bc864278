// Firmware, loaders, the boot sequence and self-tests: the functions other
// layers call. Those not built yet are loud interims (boot/interim.cpp).
#pragma once

#include "qub.h"

extern "C" {
// Numbered self-tests (test 3 writes the acquisition/playback test ramp).
int qub_test(QUBSTRUCT* p, int test, int verbose);
// Boot PROM user area and flash reboot, NVMe status.
int qub_uflash(QUBSTRUCT* p, void* data, int bytes, int dir);
int setflash(QUBSTRUCT* p, int port);
int qub_nvm_stat(QUBSTRUCT* p, int dmac, int value);
}
