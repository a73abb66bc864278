// The RF tuner module's synthesizers on a simulated card, behind the
// module's registers (rfxd.h), strobed by register 7 bit 1:
//  - every strobe keeps the word of registers 12-15 (the 32-bit words of
//    variants 1 and 3);
//  - the byte-register chip of variant 2: register 14 bit 7 writes chip
//    register (14 AND 0x7F) := register 15, else the chip register's value
//    is put in module register 30. Chip register 127 is the id, 46 reads
//    back the capacitor code (7), and writing 22 := 0xC0 runs the counter:
//    the VCO chosen by chip register 1 bits 3-6 runs at
//    top[k] - step x C + (DAC - 16) x 0.5 MHz (C the capacitance units of
//    the code in register 7: b1 x 12 + b2 x 4 + b3, DAC register 8), and
//    the count of 128 cycles over ((register 17 + 1) x 4096 / 10 MHz)
//    lands in 33-35 (low, middle, high). Chip register 5 bit 3 reads the
//    lock: set `lock_us` after the last write to the VCO selection (1) or
//    the divider and fraction (3-6), never when it never locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/iom/rfxd/rfxd.h"

namespace qor::sim {

struct RfxdSynth {
  std::vector<uint32_t> words;
  std::array<uint8_t, 128> chip{};
  std::vector<std::pair<int, int>> chip_writes; // (register, value) in order
  std::array<double, 4> top{5010, 6000, 7000, 8100};
  double step = 12.5;
  uint64_t lock_us = 0;
  bool never_locks = false;

  // The VCO frequency in MHz for VCO k, capacitor code and DAC.
  double vco_mhz(int k, int cap, int dac) const;
  void strobe(Rfxd& m);

private:
  uint64_t tuned_at_ = 0;
};

std::shared_ptr<RfxdSynth> fit_rfxd_synth(Rfxd& m);

} // namespace qor::sim
