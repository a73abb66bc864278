// Boot storage of the older families: a Platform Flash PROM, or the SPI
// flash behind an FPGA reached through its user register 1 on the flash
// port (qub_loadflash, qub_unloadflash and qub_uflash are in qub.h).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// One SPI command: length >= 0 sends data bytes, < 0 reads -length bytes.
int spi_flash(QUBSTRUCT* p, int opcode, uint32_t address, int abytes, void* buffer, int length);
int spi_flash_wrena(QUBSTRUCT* p, int enable);
// 1, 2, 3 by the flash's JEDEC id; -1 unknown.
int spi_checkflash(QUBSTRUCT* p);
// bytes when written; 0 when refused (flash not recognised, a bad range,
// or the bytes kept across the erase could not be read).
int qub_loadflash_spi(QUBSTRUCT* p, void* image, int start, int bytes);
int qub_unloadflash_spi(QUBSTRUCT* p, void* buffer, int start, int bytes);
int ispmreloadable(QUBSTRUCT* p, int port, uint32_t crc);
int pmrestart(QUBSTRUCT* p, int pm);
// Writes a 32-byte record piece into its 164-byte frame (only clears bits).
int mem2prom(const void* record32, void* frame);
}
