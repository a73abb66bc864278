// The reconfiguration words of the enhanced PLL inside a module's FPGA (no
// card access): its M and C counters for a requested clock.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum { ENHANCEDPLL_WORDS = 11 };

// The eleven words (address in the upper bits, value in the low nine) for
// clock Hz from reference ref Hz, the clock at most max Hz (and 450 MHz):
// 0; -1 with a message when the clock or the reference is out of range, or
// the words pointer is empty (the words stay untouched). A clock it cannot
// make exactly gets the nearest it finds within 10 MHz, with a warning. The
// messages go into msg (cut at size), for standard output.
int calc_enhancedpll_values(uint32_t clock, uint32_t ref, uint32_t max, uint32_t* words, char* msg, size_t size);

} // extern "C"
