// The MAX5868 RF DAC's numerically controlled oscillator words for a
// frequency (no card access).
#pragma once

#include <cstdint>

namespace qor::part::max5868 {

struct Tune {
  bool ok = false; // the frequency fits the 32-bit word (0 <= f < S / 2)
  double fcw_full = 0;
  int64_t fcw = 0;     // whole part of f / S x 2^33
  double rem = 0;      // its fraction
  int64_t nfw = 0;     // fraction numerator
  int64_t dfw = 0;     // fraction denominator
  double achieved = 0; // Hz
};

// The words for frequency f (Hz) at DAC rate s (Hz). Not ok (words 0) for a
// rate not above 0, a frequency that is not a number, negative, or at or
// above s / 2, whose word would not fit 32 bits.
Tune tune(double s, double f);

// The MAX5868 registers of a tune, (register, value) in write order: the
// four word bytes, the fraction registers framed by 0x60.
struct RegWrite {
  int reg;
  int value;
};
inline constexpr int kTuneWrites = 11;
void tune_writes(const Tune& t, RegWrite (&out)[kTuneWrites]);

} // namespace qor::part::max5868
