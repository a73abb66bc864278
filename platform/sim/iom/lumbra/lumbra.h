// The lumbra converter module (A2D revision 11) on a simulated series-5
// card's module registers: the variant probe (register 5 <- 7 makes
// register 0 read 7 on the Si5326 variant, while the older variant keeps
// what register 0 was given), and the Si5326 on register 4 (address byte,
// then value | 0x4000; the shared serial model, si5326serial.h).
#pragma once

#include <memory>

#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/si5326serial.h"

namespace qor::sim {

struct LumbraModel {
  bool si5326_variant = true;           // the variant with the clock multiplier
  std::shared_ptr<Si5326Serial> si5326; // the clock multiplier's register path (fitted with the model)
};

// Fits the model on module registers of site (1 or 2) of the card's modules.
void fit_lumbra(IomSim& sim, int site, LumbraModel& model);

} // namespace qor::sim
