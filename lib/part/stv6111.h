// STV6111 RF tuner of the L-band tuner module: its register image and the
// fields that the RF frequency, the baseband bandwidth and the gain fill
// (no card access; the module driver sends the image).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::part {
// Registers 0 to 15, one byte each.
inline constexpr int kStv6111Regs = 16;
} // namespace qor::part

extern "C" {
// image: kStv6111Regs bytes. All return -1 for a missing image or value.
int pt_stv6111_rgc_default(uint8_t* image);
// The synthesizer for *rf MHz from a crystal of xtal MHz; *rf becomes the
// frequency set. 0; -1 crystal outside 15 to 32 MHz (image untouched); -2
// *rf outside 649.9 to 2600.1 MHz (the crystal's register 0 is written).
int pt_stv6111_rgc_rffreq(uint8_t* image, double* rf, double xtal);
int pt_stv6111_rgc_rffreq_(uint8_t* image, double* rf, double xtal);
// The baseband filter for *bw MHz (6 to 69 MHz each side); *bw becomes the
// bandwidth set.
void pt_stv6111_rgc_rfbw(uint8_t* image, double* bw);
void pt_stv6111_rgc_rfbw_(uint8_t* image, double* bw);
// The baseband gain for *gain dB; *step gets the front-end step code (0 to
// 3 for 18, 12, 6 and 0 dB) that the module's step part takes. 0, with a
// warning in msg (cut at size; for standard output) when the gain is
// beyond what the steps reach.
int pt_stv6111_rgc_rfgain(uint8_t* image, double* gain, int* step, char* msg, size_t size);
int pt_stv6111_rgc_rfgain_(uint8_t* image, double* gain, int* step, char* msg, size_t size);
}
