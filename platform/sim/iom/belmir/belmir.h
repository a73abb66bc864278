// The belmir waveform module (D2AWG revision 3) on a simulated card's
// soft-processor module: the chips and blocks behind its parts.
//
// - part 2: the MAX5868's pin word (control value under its mask) and its
//   registers (register writes by argument);
// - parts 3 and 6: VGA (register 2) and attenuator (register 0);
// - parts 4, 5, 7: the output path switches; 9, 10: the reference
//   selection (internal 4 and 0, external 0 and 3); 11 its pulse;
// - part 12: the LMX2582 (control 1 before a load, registers by argument):
//   it locks when its VCO, 320 MHz times registers 38 / 2 and 44-45 over
//   1000000, lies in 3.55-7.1 GHz; the DAC clock is the VCO, halved when
//   register 31 bit 9 selects the channel divider;
// - part 13: the output delay (register 0); 15: the interpolator, whose
//   coefficient words come through the window (register 14) or the part
//   stream; 18: the system word (control) and the clock status (status
//   request of argument 1: bit 0 the 10 MHz reference locked, bit 1 the DAC
//   clock locked); 9's status request gives the reference selection; 8,
//   17, 20: the detector (register 0, bits 16-27), temperature (register 1)
//   and level meter (register 0) readings, answered to register requests
//   (operation 3); a status request (operation 1) of these answers the
//   part's status word instead;
// - the module word at 0x5F00 (the time word of the time offset).
//
// Faults: a reference that never locks, a missing external reference, a
// clock status word stuck at a value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

struct BelmirModel {
  // Faults.
  bool ref_unlocked = false;            // the reference never locks
  bool external_ref = true;             // a 10 MHz reference is cabled
  std::optional<uint32_t> stuck_status; // the clock status reads this

  // Readings.
  uint32_t detector = 0; // 12-bit detector count
  uint32_t temperature = 0;
  uint32_t level = 0;

  // What the module holds.
  uint32_t sysword = 0;
  uint32_t pins = 0;
  std::vector<uint32_t> pin_log; // pin word after each pin command
  std::map<int, uint32_t> dac;   // MAX5868 registers
  std::vector<std::pair<int, uint32_t>> dac_log;
  std::map<int, uint32_t> lmx; // LMX2582 registers
  std::vector<std::pair<int, uint32_t>> lmx_log;
  int lmx_loads = 0; // control 1 seen
  uint32_t path_a = 0, path_b = 0, path_zone = 0;
  uint32_t vga = 0, attn = 0;
  uint32_t ref_a = 0, ref_b = 0;
  std::vector<uint32_t> ref_pulse; // part 11 control values in order
  uint32_t delay = 0;
  std::vector<uint32_t> control; // part 0 control values in order
  std::vector<uint32_t> poly;    // interpolator words through the window

  double vco() const;
  double dac_rate() const;
  bool dac_clock_locked() const;
  bool ref_locked() const;
  uint32_t status() const;
  uint32_t fcw() const; // the NCO word, registers 2-5
  double nco() const;   // the NCO's frequency (Hz) from the word alone
};

// Fits the model to the soft-processor module of site 1 or 2 (fitted
// already); the model stays shared with the test.
std::shared_ptr<BelmirModel> fit_belmir(Card& card, int site);

} // namespace qor::sim
