// Interims of the boot layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "boot/boot.h"

extern "C" {
int qub_uflash(QUBSTRUCT*, void*, int, int) { return qor::interim("qub_uflash"); }
int setflash(QUBSTRUCT*, int) { return qor::interim("setflash"); }
}

extern "C" {
int qub_loadflash(QUBSTRUCT*, void*, int, int) { return qor::interim("qub_loadflash"); }
int pmreload(QUBSTRUCT*, int, uint32_t) { return qor::interim("pmreload"); }
int selftest_network_flash(QUBSTRUCT*, int, int) { return qor::interim("selftest_network_flash"); }
}

// The SPI flash behind the FPGA, reached by self-tests 30 and 100.
extern "C" {
int spi_flash(QUBSTRUCT*, int, uint32_t, int, uint8_t*, int) { return qor::interim("spi_flash"); }
int spi_checkflash(QUBSTRUCT*) { return qor::interim("spi_checkflash"); }
}
