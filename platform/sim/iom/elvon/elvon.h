// The elvon converter module of card type 9 behind the simulated part
// bridge (the IOC port's part window):
//  - the CPLD: control word, test register (0x12345678; with a fault only
//    after the second control word 0x8040, or never), clock status (bits
//    0-2 set while the HMC7044's PLLs lock), the reset pins of the HMC7044
//    and the AD9082, the HMC7044's registers (write; read request and
//    result), two receive and two transmit front ends;
//  - the SPI select word (part 5, bit 0: the bus goes to the AD9082, clear:
//    to the CPLD); AD9082 writes land only while it is switched there, front
//    end and HMC7044 writes only while it is not;
//  - the AD9082's registers (a soft reset keeps the scratch register
//    0x000A), the JESD core (status 0xD once a link is enabled and the
//    clocks lock, the control word, the core reset), the level meters, the
//    ZL30265's EEPROM, and part 2's DMA registers as written.
// Faults: a silent CPLD, a CPLD answering only after 0x8040, a select word
// that does not change, no clock lock, links down for n core resets or for
// good, a DAC stuck off.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/pm/iocport.h"

namespace qor::sim {

struct ElvonFaults {
  bool silent_cpld = false;       // the test register never answers
  bool cpld_needs_retry = false;  // ... only after the control word 0x8040
  bool spi_stuck = false;         // the SPI select word keeps its value
  bool no_clock_lock = false;     // the HMC7044's PLLs never lock
  int links_down_resets = 0;      // the links stay down for this many core resets (-1: for good)
  bool dac_stuck_off = false;     // the DACs stay powered down
  bool conv_pll_unlocked = false; // the converter's clock PLL never locks
};

struct ElvonModule {
  ElvonFaults faults;
  // CPLD.
  uint32_t control = 0;
  uint32_t spi = 0;
  uint8_t hmc_pin = 0, conv_pin = 0;
  std::map<int, uint8_t> hmc;                             // by register
  std::array<std::array<uint8_t, 3>, 2> rx{};             // receive front ends 1 and 2
  std::array<std::array<uint8_t, 256>, 2> tx{};           // transmit front ends 0 and 1
  std::vector<std::pair<uint32_t, uint32_t>> cpld_writes; // {address, data}, function 2
  // AD9082.
  std::map<int, uint8_t> conv;                      // by register
  std::vector<std::pair<int, uint8_t>> conv_writes; // landed writes, oldest first
  int conv_reads = 0;
  // JESD core (part 2), core reset (part 6), done word (part 7).
  uint32_t jesd_control = 0;
  std::map<uint32_t, uint32_t> jesd_regs; // function 2 writes: address -> data (the DMA registers among them)
  std::vector<std::pair<uint32_t, uint32_t>> part2_writes;
  bool core_reset = false;
  int core_resets = 0;
  uint32_t done_word = 0;
  // Level meters of channels 1 and 2: settings 1-3 and the level word (0).
  std::array<std::array<uint32_t, 4>, 2> meter{};
  // ZL30265 EEPROM.
  bool ee_mode = false, ee_armed = false;
  std::array<uint8_t, 2036> ee{};
  int ee_writes = 0, ee_strobes = 0;

  bool clocks_locked() const;
  bool links_enabled() const;
  uint32_t jesd_status() const;
  uint16_t hmc16(int reg) const;
};

// Fits the module behind the card's part bridge. The returned state may be
// changed by a test (a fault, a level word).
std::shared_ptr<ElvonModule> fit_elvon(IocPort& port, const ElvonFaults& f = {});

} // namespace qor::sim
