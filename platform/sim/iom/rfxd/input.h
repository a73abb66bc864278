// The signal at the RF tuner module's input on a simulated card: a tone of
// the power the test sets, seen by the module's RF detector and, through
// the module's gain, by its ADC (the AGC level and the min/max tracker).
//  - The detector (registers 20-21) reads a code that falls with the power
//    along the module's detector curve, taken through the codes of +10,
//    0, -10, ... -40 and -49 dBm and straight between them (held at the
//    ends).
//  - The gain is the module's: 77 dB with the LNA field (settings RAM 0)
//    at 3, else 65 dB, less the attenuation (72 less the gain word of RAM
//    80-81). At the ADC the tone has the power plus the gain less 8.5 dB;
//    its level is its voltage into 50 ohm, 32768 per volt: the AGC level
//    (registers 56-57, held to 16 bits) and the tracker's swing, which lies
//    that far above and below the midpoint the registers hold (any
//    tracker model fitted before gives the midpoint).
#pragma once

#include <memory>

#include "platform/sim/iom/rfxd/rfxd.h"

namespace qor::sim {

struct RfxdInput {
  double dbm = -200; // the input power; -200: no signal
  // The module's gain in dB from its settings RAM.
  static double gain_db(const Rfxd& m);
  // The level at the ADC for the input power and the module's gain.
  double level(const Rfxd& m) const;
  // The detector's code for the input power.
  int detector_code() const;
};

// Fits the input to the module (after the tracker model, if any).
std::shared_ptr<RfxdInput> fit_rfxd_input(Rfxd& m);

} // namespace qor::sim
