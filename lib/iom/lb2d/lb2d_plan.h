// The L-band tuner module's (revisions up to 2) pure plans: its gain DAC
// code, the MAX2112 baseband filter code and the bandwidth it gives, the
// MAX2112 divider words of a frequency, the RF power table and the I/Q
// correction coefficient words (no card access).
#pragma once

#include <cstdint>

extern "C" {
// The RF gain DAC code of a gain of 0-75 dB (500-4095), or -1.
int lb2d_gain_dac(int gain);
// The baseband filter code (register 8) for a bandwidth in Hz, and the
// bandwidth in Hz a code gives (0-150 MHz).
int lb2d_bw_code(int bw);
int lb2d_bw_of_code(int code);
// The integer and 20-bit fractional dividers for a frequency in Hz (limited
// to 600 MHz-2.5 GHz) from a reference in Hz; returns the frequency they
// tune in Hz. A reference that is not positive and finite gives N = F = 0.
double lb2d_freq_plan(double hz, double ref, int* n, int* f);
// The dBm of the power table row nearest to a detector value.
int lb2d_rfpwr_dbm(int value);
// A correction coefficient as the module's signed 2.14 word: limited to
// -2 ... 32767/16384 (2.0 would wrap to -2.0). -1 for a value that is not
// finite, else 0 and the word.
int lb2d_ais_word(double c, uint16_t* word);
}
