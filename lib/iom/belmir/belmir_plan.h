// The wideband DAC module's pure plans: the RF power estimate from a
// detector count, and the two sample-rate searches over the DAC and FPGA
// interpolations (no card access). Their messages go into the caller's
// buffer (msg, cut at size; appended to what it holds): the errors belong
// on standard error, the warnings of a plan that was made on standard output.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Output power in dBm from the detector count, the attenuator setting
// (quarter-dB steps) and the frequency in MHz, limited to -100 ... 40. A
// non-finite frequency gives -100 with a message.
int belmir_calculate_rfpwr(int count, int attn, double mhz, char* msg, size_t size);

// Searches the DAC interpolation L (only *L when it is above 0) and the FPGA
// interpolation F (1 when wide; the finer table when pp) for rate (Hz):
// exact plans first, with the fastest FPGA clock; else the nearest. Fills
// the DAC rate, the sample rate it gives, the FPGA rate, L and F; 0, or -1
// with a message and nothing changed when no candidate fits or the rate is
// negative or beyond 1e12 Hz; a warning when the rate is not met. A rate of
// 0 is searched like any other and takes the nearest plan (the DAC's
// lowest clock).
int belmir_findrate(int64_t rate, int64_t* dacrate, int64_t* samprate, int64_t* fpgarate, int* L, int* F, int wide,
                    int pp, char* msg, size_t size);

// The same for a fixed DAC rate: the L and F whose sample rate lies nearest
// to rate. 0, or -1 with a message and nothing changed when the DAC rate is
// not positive or beyond 1e12 Hz, the rate lies beyond +-1e12 Hz, no L keeps
// the FPGA clock within its limit or no plan comes within 500 MHz; a
// warning when the rate is not met.
int belmir_findrate_fixdac(int64_t dacrate, int64_t rate, int64_t* samprate, int64_t* fpgarate, int* L, int* F,
                           int wide, int pp, char* msg, size_t size);
}
