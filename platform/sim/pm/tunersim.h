// Identity registers of the tuner cores of a simulated card: in a core
// window of a processor module's bus space, or of the card's main FPGA,
// whose core windows the host reads as card memory words (bus address >> 2).
#pragma once

#include <cstdint>
#include <map>

#include "platform/sim/card.h"

namespace qor::sim {

struct TunerCoreDesc {
  uint32_t sig = 0x44444654;  // "TFDD"
  uint32_t mc_sig = 0;        // multi-core signature (0x434D in a half: multi-core)
  uint32_t mc_chans = 0;      // channels per core of a multi-core FPGA
  uint32_t clock_mhz = 0;
  uint32_t o = 0, mdw = 0, nres = 0, nps = 0, cfxo = 0;
};

// Writes the core's registers at window `base` of a PM bus space.
void fit_tuner_core(std::map<uint32_t, uint32_t>& space, uint32_t base, const TunerCoreDesc& d);
// The same for a core window of the card's main FPGA (node 0).
void fit_card_tuner_core(Card& card, uint32_t base, const TunerCoreDesc& d);

} // namespace qor::sim
