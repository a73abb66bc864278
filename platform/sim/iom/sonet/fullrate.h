// The mavrin SONET module's full-rate OC-192 image on a simulated card:
// register 0 of module port 1 reads the image's check word 0xAA55AA55,
// whatever was written there (the writes stay in the register log).
#pragma once

#include "platform/sim/card.h"

namespace qor::sim {

inline constexpr uint32_t kMavrinFullRateWord = 0xAA55AA55u;

// Loads the full-rate image into the module of port 1.
void fit_mavrin_full_rate(Card& card);

} // namespace qor::sim
