// FPGA tuner of the wideband ADC module: a complex mixer driven by a
// 256-entry sine/cosine table. Its register image (no card access; the
// module driver sends the image).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::iom::rovald {
// Word 0 run control, 1 enable, 2-3 the tuned frequency in MHz as a
// fixed-point pair, 16-271 the LO table (bits 0-15 sine, 16-31 cosine).
inline constexpr int kPtfdWords = 272;
inline constexpr int kPtfdLoBase = 16, kPtfdLoEntries = 256;
// Whether the tuner can step to freq MHz at the sample rate MHz: the count
// of rate/256 steps fits the 32-bit word (false for a zero rate and for
// values that are not numbers).
bool ptfd_reachable(double rate, double freq);
} // namespace qor::iom::rovald

extern "C" {
// image: kPtfdWords words. 0, or -1 for a missing image or value.
int pt_ptfd_rgc_default(int32_t* image);
// Tunes to the multiple of 1/256 of the sample rate *rate MHz nearest
// *freq MHz (halves away from zero) and says so in msg (cut at size) when
// that is not *freq; *freq becomes the frequency set. -1 with a message
// (image and *freq untouched) when the step count is out of range: a zero
// sample rate, a frequency too far above it, values that are not numbers.
// The messages belong on standard output.
int pt_ptfd_tune(int32_t* image, const double* rate, double* freq, char* msg, size_t size);
}
