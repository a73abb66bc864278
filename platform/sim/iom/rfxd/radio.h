// The simulated RF tuner module's radio chip: the words it latched. The chip
// latches registers 8-11 (word 1) and 12-15 (word 2) when bit 0 of register
// 7 rises; the words are read back from the module's write record, in order.
// The detector's reading is set as its 16-bit code in registers 20-21.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/iom/rfxd/rfxd.h"

namespace qor::sim {

struct RficLoad {
  uint32_t word1, word2;
  bool operator==(const RficLoad&) const = default;
};

// Every load of the radio chip so far, oldest first.
std::vector<RficLoad> rfic_loads(const Rfxd& m);
// The detector's code as the next readings return it.
void set_detector(Rfxd& m, uint16_t code);

} // namespace qor::sim
