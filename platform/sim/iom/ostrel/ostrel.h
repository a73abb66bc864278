// The ostrel converter module (A2D revision 13) on a simulated series-5
// card's module registers, all through register 0: the gain word
// (0x10000000 | gain + 11) read back in the upper half, the Si5326
// (0x30000000 | address << 8, strobe 0x40000000, 0x30000000 | value << 8,
// strobe 0x40000040; the shared serial model, si5326serial.h) and the
// converter's configuration words (0x50000000 + word) assembled.
// Fault: the gain read back off by gain_error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/si5326serial.h"

namespace qor::sim {

struct OstrelModel {
  int gain_error = 0;                   // added to the gain code read back
  std::shared_ptr<Si5326Serial> si5326; // the clock multiplier's register path (fitted with the model)
  std::vector<uint32_t> adc_words;      // converter words, in order
  uint32_t control = 0;                 // the last control word (0x20000000 type bits set)
};

// Fits the model on module registers of site (1 or 2) of the card's modules.
void fit_ostrel(IomSim& sim, int site, OstrelModel& model);

} // namespace qor::sim
