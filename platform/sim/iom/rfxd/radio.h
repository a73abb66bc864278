// The simulated RF tuner module's radio chip: the words it latched. The chip
// latches registers 8-11 (word 1) and 12-15 (word 2) when bit 0 of register
// 7 rises; the words are read back from the module's write record, in order.
// The detector's reading is set as its 16-bit code in registers 20-21.
//
// The DAC and the min/max tracker: the DAC takes a channel's level from a
// data word (registers 12-15: channel << 20 | level << 4) on a rising bit 2
// of register 7, and its outputs take the inputs at the end of the load
// pulse (register 2 bit 1 cleared, then set: it rises); full scale is 5 V
// on board codes 4-7, else 3.3 V.
// The tracker's I midpoint rises with channel 5 and its Q midpoint falls
// with channel 4, both zero at the voltages the test sets, with a slope that
// doubles every 6 dB of the gain kept in settings RAM 80-81; the maximum and
// minimum lie the test's amplitude above and below the midpoint.
#pragma once

#include <cstdint>
#include <memory>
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

struct TrackerModel {
  double zero_i = 1.65, zero_q = 1.65; // volts where the offsets vanish
  double counts_per_volt = 1000;       // at a gain of 36 dB
  int amplitude = 0;
};
// The DAC channels' output voltages the model holds.
struct DacOutputs {
  double volts[8] = {};
  int loads = 0; // load strobes so far
};
// Fits the DAC and the tracker to the module; the returned outputs follow
// the DAC as the host drives it.
std::shared_ptr<DacOutputs> fit_tracker(Rfxd& m, TrackerModel t);

} // namespace qor::sim
