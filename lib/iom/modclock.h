// What the older register-driven modules share for their clocks: the
// MUXCLK letter of the configuration string, the message of a letter a
// module does not take, and the load of the FPGA enhanced PLL through
// module registers 0 and 1.
#pragma once

#include <cstdint>

#include "part/si5326.h"
#include "qub.h"

namespace qor::iom {

// The character after "MUXCLK=" in the configuration string; 0 without
// the flag or when it is written without '='.
char muxclk_letter(const QUBSTRUCT* p);
// The message of a letter the module does not take on port (1 or 2):
// "Illegal MUXCLK=%c flag - ignored", then the allowable choices: "A,"
// unless on port 2, "B," unless on port 1, then the module's own list.
void muxclk_refused(char letter, int port, const char* list);

// Loads the enhanced PLL of the module at site for rate Hz from ref Hz (at
// most max Hz): register 0 <- mode, 40 ms, register 1 <- 0, then each of
// the eleven words (words 0-9 | 0x802F0000, word 10 | 0x803D0000) followed
// by 0, 0.1 ms apart, and 40 ms to settle. -1 (nothing written) when the
// calculator refuses the rate.
int enhancedpll_load(QUBSTRUCT* p, int site, int rate, uint32_t ref, uint32_t max, uint32_t mode);

// The enable of a register-driven module: register reg <- 0, then 1 when
// on. 0.
int reg_enable(QUBSTRUCT* p, int site, int32_t reg, int on);

// The Si5326 record's debug dump on standard output, as its debuglevel asks
// (nothing when it is 0 or below).
void si5326_print_debug(const si5326_regcfg* rc);

} // namespace qor::iom
