// The lumbra converter module (A2D revision 11) on a simulated series-5
// card's module registers: the variant probe (register 5 <- 7 makes
// register 0 read 7 on the Si5326 variant, while the older variant keeps
// what register 0 was given), the Si5326 words assembled from register 4
// (address byte, then value | 0x4000).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

struct LumbraModel {
  bool si5326 = true;                 // the variant with the clock multiplier
  std::vector<uint32_t> si5326_words; // address << 8 | value, in order
  std::map<uint32_t, uint32_t> si5326_regs;
};

// Fits the model on module registers of site (1 or 2) of the card's modules.
void fit_lumbra(IomSim& sim, int site, LumbraModel& model);

} // namespace qor::sim
