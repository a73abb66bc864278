// ADC12D dual converter of the wideband ADC module: its register image
// (no card access; the module driver sends the image).
#pragma once

#include <cstdint>

extern "C" {
// The converter's reset image: 0, or -1 for a missing image.
int pt_adc12d_rgc_default(uint16_t* image);
// The converter's configuration for a sample rate of *rate MHz: 0, or -1
// for a missing image or rate.
int pt_adc12d_cfg(uint16_t* image, const double* rate);
}

namespace qor::part {
// Words in an image: 0-15 are the converter's registers 0x0 to 0xF; word
// 16 is the control value of the module part that carries the converter.
inline constexpr int kAdc12dWords = 17;
} // namespace qor::part
