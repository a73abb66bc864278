// The AD9957 quadrature up-converter / interpolating DAC: its register
// widths and the frequency tuning word (no card access).
#pragma once

#include <cstdint>

namespace qor::part {

inline constexpr int kAd9957Regs = 26;     // register indices 0 to 25
inline constexpr int kAd9957Profile0 = 14; // the eight profiles are 14 to 21
inline constexpr int kAd9957Profiles = 8;

// Bits of register r on the serial port: 0 for a reserved register or an
// index outside 0 to 25.
int ad9957_width(int r);

// The 32-bit tuning word that puts f (Hz) on a system clock of g (Hz):
// round(f / g * 2^32). False (word untouched) when g is not positive, f is
// negative or either is not finite, or the word does not fit 32 bits.
bool ad9957_ftw(double f, double g, uint32_t& ftw);
// The frequency a tuning word makes on system clock g.
double ad9957_freq(uint32_t ftw, double g);

} // namespace qor::part
