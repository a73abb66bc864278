// The pavik converter module (A2D revision 14) on a simulated card's
// soft-processor module: the registers its command blocks reach.
//
// - 0x100 the Si5326 reset control (0 holds the chip in reset, 1 releases it);
// - 0x300 the PGA870 gain byte (bit 7 on, bits 0-5 the gain code);
// - 0x400 the control byte, 0x404 the NCO offset word;
// - 0x8200 + r the ADS61B49 registers;
// - 0xC100 + r the Si5326 registers (the shared register model,
//   si5326serial.h): register 136 := 0x40 starts a calibration, after which
//   register 130 (0xC182) reads 0 when the chip locks, else its loss-of-lock
//   bit (1); it reads 1 until the first calibration.
//
// The chip locks when its VCO, from fref through the dividers it holds, lies
// in 4.85-5.67 GHz. Fault: a chip that never locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/si5326serial.h"

namespace qor::sim {

struct PavikModel {
  bool never_locks = false;         // fault: every calibration ends unlocked
  int si_resets = 0;                // 0x100 := 0 seen
  bool si_released = false;         // 0x100 holds 1
  uint8_t pga = 0;                  // 0x300
  std::vector<uint8_t> controls;    // every control byte, in order
  uint32_t nco = 0;                 // 0x404
  std::map<uint8_t, uint8_t> adc;   // ADS61B49 registers
  std::vector<uint8_t> adc_order;   // ADS61B49 registers in the order written
  std::shared_ptr<Si5326Serial> si; // the Si5326's register file (fref: its input)
  int calibrations = 0;             // 136 := 0x40 seen
  bool locked = false;              // the last calibration locked

  uint8_t control() const { return controls.empty() ? 0 : controls.back(); }
};

// Fits the model to the soft-processor module of site 1 or 2 (fitted
// already); the model stays shared with the test.
std::shared_ptr<PavikModel> fit_pavik(Card& card, int site, double fref = 10e6);

} // namespace qor::sim
