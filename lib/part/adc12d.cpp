// ADC12D dual converter register image.
#include "part/adc12d.h"

#include <algorithm>
#include <iterator>

#include "part/chipimage.h"

extern "C" {

// Fills and edits a caller-owned image of 17 words: pt_adc12d_rgc_default copies the whole table,
// and pt_adc12d_cfg changes single fields over what the image already holds, so the defaults go in
// first.
int pt_adc12d_rgc_default(uint16_t* image) {
  static constexpr uint16_t adc12d_reg_defaults[qor::part::kAdc12dWords] = {
      0x2010, 0x2AE0, 0x0000, 0x4000, 0xDF4B, 0x0000, 0x1C20, 0x8140, 0x0000,
      0x0000, 0x0000, 0x4000, 0x0004, 0x0000, 0x0003, 0x0018, 0x0000};
  if (image != nullptr) std::copy(std::begin(adc12d_reg_defaults), std::end(adc12d_reg_defaults), image);
  return image != nullptr ? 0 : -1;
}

int pt_adc12d_cfg(uint16_t* image, const double* rate) {
  if (image == nullptr || rate == nullptr) return -1;
  auto put = [image](int word, int mask, int field) { image[word] = uint16_t(u16_setbits(image[word], mask, field)); };
  put(0, 0x0010, 1);
  // Bit 15 lies outside the mask and keeps the value the image came with.
  put(3, 0x7FFF, 0x7FFF);
  put(11, 0x7FFF, 0x7FFF);
  // Up to 300 MHz the converter runs in its low-rate mode.
  if (*rate * 1e6 <= 3e8) put(0, 0x0100, 1);
  put(16, 0x0001, 0);
  return 0;
}

} // extern "C"
