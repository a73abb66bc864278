// Firmware, loaders, the boot sequence and self-tests: the functions other
// layers call.
#pragma once

#include "qub.h"

extern "C" {
// Flash reboot of a port.
int setflash(QUBSTRUCT* p, int port);
// Read-back of DSP memory after a load (only at verbose 2): each difference
// printed; 0. words: count 6-byte words, or count 32-bit words.
int verify48(QUBSTRUCT* p, const void* words, int count, int32_t address);
int verify32(QUBSTRUCT* p, const void* words, int count, int32_t address);
// A processor module rebooted from its own PROM image.
int pmreload(QUBSTRUCT* p, int port, uint32_t crc);
// The raw capture self-test (number 225): its error count.
int selftest_network_flash(QUBSTRUCT* p, int test, int verbose);
}
