// Shared steps of the core ports and the FFT core set-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qub.h"

namespace qor::tune {

// Configuration flag `name` present on the handle.
bool has_flag(QUBSTRUCT* p, const char* name);
// An on/off flag: def when absent, its value (1 without one) when present.
int onoff_flag(QUBSTRUCT* p, const char* name, int def);
// Phase word of a frequency given as a fraction of the rate: round(f x 2^31)
// modulo 2^32 (0 for a non-finite f).
int32_t phase_word(double fcny);
// Module side (1 or 2, 0 none) that a routing word's input or output feed
// names.
int module_kind(int32_t feed, int dir);
// The parenthesised description of flag `flag` (CORE, FFT) into out: 1, 0
// when absent, -1 (out empty) when longer than out holds.
int core_description(QUBSTRUCT* p, const char* flag, char* out, size_t size);
// Replaces C_RATE, C_BITS, C_DEC and C_GAIN in a description (of
// kCoreDescMax bytes) by the port's values: 0, -1 when the text outgrows it.
int substitute_port_values(char* desc, int rate, int bits, int dec, int gain);

// Checks an FFT=(...) description as setup_fftcore reads it, writing
// nothing: 0, or -1 after the message setup_fftcore would print.
int fft_description_check(QUBSTRUCT* p, const char* desc, int bits, int rate, int dec);

} // namespace qor::tune
