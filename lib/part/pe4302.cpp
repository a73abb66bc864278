// The PE4302 step attenuator's register image.
#include "part/pe4302.h"

namespace {
constexpr uint8_t kPe4302Default = 63;
} // namespace

extern "C" int pt_pe4302_rgc_default(uint8_t* image) {
  if (image == nullptr) return -1;
  *image = kPe4302Default;
  return 0;
}
