// The selvik module's state getters: the ADC rate and the DDC frequencies,
// from port 1's state block.
#include "bus/iomstate.h"
#include "hw/modstate.h"
#include "iom/keyargs.h"
#include "iom/selvik/selvik.h"

using namespace qor::hw::selvik_state;
using qor::iom::state_field;

extern "C" {

double selvik_get_adcrate(QUBSTRUCT* p) {
  const int32_t* st = p ? iom_get_state(p, 1) : nullptr;
  if (st == nullptr || qor::bus::state_words(st) * 4 < kAdcRate + 8) return -1.0;
  return state_field<double>(st, kAdcRate);
}

double selvik_get_freq(QUBSTRUCT* p, int c) {
  const int32_t* st = p ? iom_get_state(p, 1) : nullptr;
  if (st == nullptr || c < 1) return -1.0;
  const int bytes = qor::bus::state_words(st) * 4;
  if (kMode + 4 <= bytes && state_field<int32_t>(st, kMode) == kModeSharedFreq) c = 1;
  // Channels whose double lies beyond the block have none.
  if (c > bytes / kFreqStride || kRfFreq + kFreqStride * (c - 1) + 8 > bytes) return -1.0;
  return state_field<double>(st, kRfFreq + kFreqStride * (c - 1));
}

} // extern "C"
