// Filter design and coefficient packing (no card access). Taps of the
// Kaiser designer are complex float pairs; windows are one float a point.
// Designs and windows longer than qor::part::kMaxDesignTaps are refused.
#pragma once

#include <cstdint>

namespace qor::part {
// The longest filter design or window the designers produce.
inline constexpr int kMaxDesignTaps = 65536;
} // namespace qor::part

extern "C" {
double sinx(double x);
double bessel_io(double x);
int firkais_generate(int type, float* taps, int ntaps, int flags, double fc, double bw, double tw, double att);
int firrrc_generate();
int firwind_generate(const char* name, float* values, int n, double scale);
void applyCICcomp(int type, float* taps, int n);
uint32_t r2lc(int bits, double x);
int32_t pow2sizem1(int n);
// The FFT scaling word of size index idx (log2 of the size, 0-14) with
// `shift` stages of scaling removed; -1 for an index outside the table.
int32_t fftscale(int shift, int idx);
}
