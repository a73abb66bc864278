// Filter design and coefficient packing (no card access). Taps of the
// Kaiser designer are complex float pairs; windows are one float a point.
// Designs and windows longer than qor::part::kMaxDesignTaps are refused.
#pragma once

#include <cstdint>

#include <cstddef>

namespace qor::part {
// The longest filter design or window the designers produce.
inline constexpr int kMaxDesignTaps = 65536;

// The Kaiser-window designer (firkais_generate's): ntaps complex float
// pairs into taps (ntaps <= 0: the length that att and tw need); the taps
// designed, or 0 for none, with a refusal of the length in msg (cut at
// size; for standard error).
int kaiser_design(int type, float* taps, int ntaps, double fc, double bw, double tw, double att, char* msg,
                  size_t size);
// A data window of n points by its name (firwind_generate's), scaled: n,
// or 0 for none with a refusal of the length in msg (for standard error),
// or -1 for a name it does not know with its message in msg (for standard
// output).
int window_design(const char* name, float* values, int n, double scale, char* msg, size_t size);
} // namespace qor::part

extern "C" {
double sinx(double x);
int firrrc_generate();
void applyCICcomp(int type, float* taps, int n);
uint32_t r2lc(int bits, double x);
int32_t pow2sizem1(int n);
// The FFT scaling word of size index idx (log2 of the size, 0-14) with
// `shift` stages of scaling removed; -1 for an index outside the table.
int32_t fftscale(int shift, int idx);
}
