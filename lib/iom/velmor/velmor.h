// The velmor module family: its functions.
#pragma once

#include "qub.h"

// qub_enable_velmor and qub_setup_velmor are public (qub.h).

namespace qor::iom {
// The gain code of a gain in dB (0 ... 127).
int velmor_gain_code(int gain);
// The clock code of the MUXCLK letter on site (3 when none or refused,
// after the message).
int velmor_clock_code(const QUBSTRUCT* p, int site);
// Register 0 <- 2v for clock codes 2 and 3; else the enhanced PLL for rate
// from ref Hz (at most max Hz) with mode 2v + 1. 0, or -1.
int a2d_clock(QUBSTRUCT* p, int site, int e, uint32_t v, int rate, uint32_t ref, uint32_t max);
} // namespace qor::iom
