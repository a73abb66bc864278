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
// Code loaders of the on-card processors and modules.
int qub_loadsharc(QUBSTRUCT* p, void* image, int words, int flags);
// Read-back of DSP memory after a load (only at verbose 2): each difference
// printed; 0. words: count 6-byte words, or count 32-bit words.
int verify48(QUBSTRUCT* p, const void* words, int count, int32_t address);
int verify32(QUBSTRUCT* p, const void* words, int count, int32_t address);
int qub_loadppc(QUBSTRUCT* p, int port, void* image, int bytes, int flags);
int qub_loadioc(QUBSTRUCT* p, void* image, int bytes, int flags);
int qub_loadmod(QUBSTRUCT* p, int site, void* image, int bytes, int flags);
int qub_loadjvm(QUBSTRUCT* p, int port, void* code, int count, uint32_t window);
int qub_loadslr(QUBSTRUCT* p, int port, uint32_t* words, int count);
int qub_dumpslr(QUBSTRUCT* p);
// Boot flash, and a processor module rebooted from its own PROM image.
int qub_loadflash(QUBSTRUCT* p, void* image, int bytes, int flags);
int qub_loadagilex_flash(QUBSTRUCT* p, int port, void* image, int bytes, int flags);
int pmreload(QUBSTRUCT* p, int port, uint32_t crc);
// The network, flash and newest-family self-tests (numbers 30, 97, 98, 100,
// 210-219, 221-226): their error count.
int selftest_network_flash(QUBSTRUCT* p, int test, int verbose);
// NVMe controllers of a port, off before its FPGA is configured.
int qub_disable_nvme(QUBSTRUCT* p, int port);
// Bus throughput test (declared in qub.h): 1 done, 0 skipped, -1 time-out.
int qub_spec(QUBSTRUCT* p, void* buffer, int32_t addr, int words, int size, int* count, double* rate, int* jump,
             double* brate, int* gap, int verbose);
}
