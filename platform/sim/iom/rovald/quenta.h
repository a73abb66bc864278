// The wideband ADC module of revision 18 on a simulated card: a command
// module (iom/cmdmod.h) reached on module port 2 with the module's parts
// and a chip model on each that does more than keep what it gets:
//  - parts 0 (control), 1 (state registers, pins), 32 (attenuators) and 35
//    (FPGA tuners) keep what they get;
//  - part 17 answers the temperature the test sets, part 26 each channel's
//    level;
//  - part 33, the ADC12D, runs its calibration when register 0 bit 15 goes
//    to 1: its status (op 1 arg 1) reads bit 0 set for `cal_polls` reads,
//    then clear;
//  - part 34, the ADF4350, is enabled by its value going 0 then 1 and
//    locks (status op 1 arg 1, bit 0) when R0-R5, all written since, make
//    a frequency the chip makes from its 10 MHz reference.
// Faults: a synthesizer that never locks, a calibration that never ends,
// and (the command module's) a session held under another key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/sim/card.h"
#include "platform/sim/iom/cmdmod.h"

namespace qor::sim {

struct QuentaFaults {
  bool no_lock = false;             // the synthesizer never locks
  bool endless_calibration = false; // the converter's calibration never ends
};

class Quenta {
public:
  // Part numbers of the module.
  static constexpr int kControl = 0, kPins = 1, kTemperature = 17, kLevel = 26, kAttenuator = 32, kAdc = 33,
                       kSynth = 34, kTuner = 35;
  // The address of part/sub-unit (0x100 when the module has no such part).
  static uint32_t address(int part, int sub = 0);
  // The command module's description with the module's parts.
  static CmdModDesc desc();

  std::shared_ptr<CmdModule> mod;
  QuentaFaults faults;
  uint32_t temperature = 0x0190;   // the temperature word part 17 answers
  std::array<uint32_t, 2> level{}; // the level part 26/0 and 26/1 answer
  int cal_polls = 3;               // status reads a calibration lasts

  // What the parts hold now.
  uint32_t pins() const { return mod->value(uint8_t(address(kPins))); }
  uint32_t state(int r) const { return mod->reg(uint8_t(address(kPins)), uint32_t(r)); }
  void set_state(int r, uint32_t v) { mod->set_reg(uint8_t(address(kPins)), uint32_t(r), v); }
  uint32_t attenuator(int sub) const { return mod->reg(uint8_t(address(kAttenuator, sub)), 0); }
  uint32_t adc(int r) const { return mod->reg(uint8_t(address(kAdc)), uint32_t(r)); }
  uint32_t synth(int r) const { return mod->reg(uint8_t(address(kSynth)), uint32_t(r)); }
  uint32_t tuner(int sub, int w) const { return mod->reg(uint8_t(address(kTuner, sub)), uint32_t(w)); }
  uint32_t level_param(int sub, int arg) const { return mod->reg(uint8_t(address(kLevel, sub)), uint32_t(arg)); }

  // The frequency (Hz) R0-R5 make from 10 MHz: 0 when they make none the
  // chip can (VCO outside 2.2 to 4.4 GHz, comparison above 32 MHz, a
  // register missing since the enable or carrying another register's
  // control bits).
  double synth_hz() const;
  bool locked() const { return !faults.no_lock && enabled_ && synth_hz() > 0; }
  int calibrations = 0; // calibrations started
  int lock_checks = 0;  // synthesizer status reads

private:
  friend std::shared_ptr<Quenta> fit_quenta(Card& card, int port);
  bool enabled_ = false;
  uint32_t synth_value_ = 0;
  unsigned written_ = 0; // R0-R5 written since the enable, a bit each
  int cal_left_ = 0;
  bool cal_bit_ = false;
};

// Fits the module to module port 1 or 2 of a card (its site's window).
std::shared_ptr<Quenta> fit_quenta(Card& card, int port = 2);

} // namespace qor::sim
