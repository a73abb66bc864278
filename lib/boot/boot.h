// Firmware, loaders, the boot sequence and self-tests: the functions other
// layers call. Those not built yet are loud interims (boot/interim.cpp).
#pragma once

#include "qub.h"

extern "C" {
// Numbered self-tests (test 3 writes the acquisition/playback test ramp).
int qub_test(QUBSTRUCT* p, int test, int verbose);
}
