// The RF tuner module's clock chips and converters on a simulated card,
// behind the module's registers (rfxd.h):
//  - register 7 bit 4 (clock chip of variants 1/2, and the ADC): keeps
//    (registers 13-14 as address, register 15);
//  - register 7 bit 2 (DAC): keeps the word of registers 12-15;
//  - register 7 bit 5 (I2C): device byte in register 15, register in 14,
//    data in 13 (and 12). 0xE0/0xE1 the Si5338 with two pages (register
//    255 selects), its status 218 reading `status` ORed with the lock
//    bits 0, 3 and 4 (0x19) from a soft reset (246 bit 1) until `si_lock_us`
//    later, for ever when it never locks; 0xA0/0xA1 the EEPROM;
//    0x30/0x31 the temperature sensor (16-bit registers). Reads answer in
//    register 31 (and 30, high byte, for the sensor).
// The clock chip of variants 1/2 reads its lock in register 5 bit 2: set
// `clk_lock_us` after the last apply (0x232 := 1), never when it never
// locks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/iom/rfxd/rfxd.h"

namespace qor::sim {

struct RfxdClocks {
  struct ClkWrite {
    int addr, value;
    bool operator==(const ClkWrite&) const = default;
  };
  struct SiWrite {
    int page, reg, value;
    bool operator==(const SiWrite&) const = default;
  };
  std::vector<ClkWrite> clk_writes;
  std::vector<uint32_t> dac_words;
  std::array<std::array<uint8_t, 256>, 2> si{};
  std::vector<SiWrite> si_writes;
  int page = 0;
  uint8_t status = 0; // Si5338 register 218: bits that stay (faults)
  uint64_t si_lock_us = 0;
  bool si_never_locks = false;
  int status_reads = 0; // reads of 218
  uint64_t clk_lock_us = 0;
  bool clk_never_locks = false;
  std::array<uint8_t, 256> eeprom{};
  std::array<uint16_t, 8> temp{};

  void strobe(Rfxd& m, uint8_t rise);
  bool clk_locked(uint64_t now) const;

private:
  uint64_t si_reset_at_ = 0, clk_apply_at_ = 0;
  bool si_reset_ = false, clk_applied_ = false;
};

std::shared_ptr<RfxdClocks> fit_rfxd_clocks(Rfxd& m);

} // namespace qor::sim
