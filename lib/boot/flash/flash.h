// Boot storage of the older families: a Platform Flash PROM, or the SPI
// flash behind an FPGA reached through its user register 1 on the flash
// port (qub_loadflash, qub_unloadflash, qub_uflash and the SPI flash load and
// read-back are in qub.h).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// One SPI command: length >= 0 sends data bytes, < 0 reads -length bytes.
int spi_flash(QUBSTRUCT* p, int opcode, uint32_t address, int abytes, void* buffer, int length);
int spi_flash_wrena(QUBSTRUCT* p, int enable);
// 1, 2, 3 by the flash's JEDEC id; -1 unknown.
int spi_checkflash(QUBSTRUCT* p);
int ispmreloadable(QUBSTRUCT* p, int port, uint32_t crc);
int pmrestart(QUBSTRUCT* p, int pm);
// Writes a 32-byte record piece into its 164-byte frame (only clears bits).
int mem2prom(const void* record32, void* frame);
}
