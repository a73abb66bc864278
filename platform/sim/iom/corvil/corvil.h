// The corvil L-band tuner module (LB2D revision 3) on a simulated card's
// soft-processor module: its numbered parts as the part commands reach them
// (each command is also in the part's log: operation, argument, value,
// mask).
//
// - part 6, the RF detector: register 0 reads the detector word while the
//   part's control is 1, else 0;
// - part 7, the STV6111 registers 0-15 (masked writes); register 8 reads
//   with bit 0 the PLL lock: the synthesizer words give a frequency of
//   649.9-2600.1 MHz from the crystal and a calibration (register 9 bit 3)
//   has been started;
// - part 13, the Si5338 registers (masked writes, page 0): 218 reads the
//   loss-of-lock bits (0x19) until a soft reset (246 bit 1) clears them;
//   235-237 read the chip's frequency-calibration bytes;
// - part 17, the level meter: register 0 reads the level word;
// - part 27, the control word (control) and the clock-status word
//   (operation 1, argument 1): bit 0 the reference locked, bit 1 the ADC
//   clock locked (the Si5338 reset and its outputs on);
// - every part's control value (operation 0), apart from its registers;
// - module address 0x7F00 (part 127's data word): the design word, the
//   hardware version in its low byte.
//
// Faults: the reference unlocked, the Si5338 status stuck (218 never
// clears, the ADC clock never locks), the tuner never locking.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

struct CorvilModel {
  // Faults.
  bool ref_unlocked = false;
  bool si_stuck = false;
  bool tuner_unlocked = false;

  int32_t detector = 0;                // part 6 register 0 while the detector is on
  uint16_t level = 0x4000;             // part 17 register 0
  double xtal_mhz = 30.0;              // the tuner's crystal (the RF VCO reference)
  uint8_t cal[3] = {0x5A, 0x3C, 0x02}; // Si5338 235, 236, 237
  int si_resets = 0;                   // 246 := bit 1 seen
  bool si_outputs_on = false;
  int tuner_calibrations = 0; // register 9 bit 3 written
  int detector_reads = 0;
  std::map<int, uint32_t> controls; // each part's control value (operation 0), by part

  uint32_t control(int part) const {
    auto it = controls.find(part);
    return it == controls.end() ? 0 : it->second;
  }

  // The tuner's frequency from its synthesizer registers (MHz; 0 when they
  // give none).
  double tuner_mhz(const SoftModule& m) const;
};

// Fits the model to the soft-processor module of site 1 or 2 (fitted
// already), with hardware version hw_ver; the model stays shared with the
// test.
std::shared_ptr<CorvilModel> fit_corvil(Card& card, int site, uint8_t hw_ver = 0x07);

} // namespace qor::sim
