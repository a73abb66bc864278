// The clocked SONET modules (ostvik, pelran) on a simulated card: module
// port 1's registers are the site-1 module registers (the shared ones among
// them), port 2's the site-2 ones.
//
// - 0x70000 of port 1 reads the FPGA image id;
// - a Si5326 (the shared register model, si5326serial.h) behind 0x50000:
//   the register number, then value | 0x4000;
// - the reference word 0xF0000: written after the clock chip's plan; the
//   transmit PLLs lock (status 0xE0000 bit 0 on both ports) only when the
//   chip's two outputs make the clock that line rate needs from 10 MHz
//   (OC-12 155.52 MHz, OC-3 38.88 MHz, else a/4; the pelran's low-rate
//   image 2a). The pelran's PLL reset (0x160000 non-zero) holds them
//   unlocked; the receivers' CDR bit (ostvik bit 1, pelran bit 5) follows
//   `cdr_on_line`;
// - SFP diagnostics 0x80060, 0x80068, 0x80069 per port; the module
//   temperature at 0xA0000 (bit 8 valid, temperature + 128) after the
//   request strobe 0xA0001 := 1, 0;
// - pelran: 0x150000 and 0x140000 read the last written address and data
//   of their port; 0x90000 reads `key4` after a write; the transceiver
//   reconfiguration controller (0xD4008 mode, 0xD400B register, 0xD400C
//   value, 0xD400A := 1 starts; busy in 0xD0000 bit 8 for `busy_polls`
//   polls (0xD800A := 0), then the write is taken).
//
// Faults: a chip that never locks, a controller that stays busy, no
// temperature.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/iom/si5326serial.h"

namespace qor::sim {

struct ClockedSonetModel {
  bool pelran = false;
  uint32_t image = 0xC3C3C3C3u;
  std::shared_ptr<Si5326Serial> si;
  bool never_locks = false;      // fault: the PLLs never lock
  bool controller_stuck = false; // fault: the reconfiguration controller stays busy
  bool no_temperature = false;   // fault: the temperature never comes
  bool cdr_on_line = true;
  int temperature = 41; // degrees C
  int busy_polls = 2;   // polls a reconfiguration write keeps the controller busy
  uint32_t key4 = 0x5A5A;
  struct Sfp {
    uint32_t temp = 33, power_hi = 0x01, power_lo = 0xF4; // 500 / 10 = 50 uW
  };
  std::array<Sfp, 2> sfp;

  double asked_hz = 0;                            // the clock the last reference word needs
  bool locked = false;                            // the plan made it
  std::vector<std::pair<int, int>> phy_writes[2]; // reconfiguration writes taken per port (register, value)
  int busy_left[2] = {};
  uint32_t rc_reg[2] = {}, rc_value[2] = {};
};

// Fits the model to a card whose two sites hold the module.
std::shared_ptr<ClockedSonetModel> fit_clocked_sonet(Card& card, bool pelran, uint32_t image);

} // namespace qor::sim
