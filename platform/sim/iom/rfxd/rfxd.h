// The RF tuner module (class RFXD) on a simulated card: 256 byte registers
// behind the card's JTAG window at the site's chain (card command 17 reads
// a register, card command 16 writes its low byte), as the host reaches
// them with plain window addresses 0-255:
//  - register 5 bit 4 reads the DCM lock: set `dcm_lock_us` after the last
//    DCM reset (a rising bit 1 of register 1), never when the DCM never
//    locks;
//  - register 7 bit 7 reads busy for `busy_reads` reads after each write to
//    register 7 (for ever when busy is stuck);
//  - registers 32-39 hold the min/max values and 56-57 the AGC level the
//    test sets (high byte first); the min/max, AGC and DCM resets (a rising
//    bit 2, 4 or 1 of register 1) are counted;
//  - register 4 holds the board code, 160-255 the settings RAM;
//  - register 41 is a report, never the byte last written to it: the IQ
//    compensation's status (`iq_status`) while bit 4 of register 25 is set,
//    its version (`iq_version`) while it is clear, whatever 25's enable
//    bit 0 and its other bits hold.
// Every write and every read is kept in order with the card's time. The
// radio, synthesizer and converter chips behind these registers come later.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qor::sim {

class Card;

class Rfxd {
public:
  static constexpr int kRamBase = 160;

  struct Write {
    uint64_t us;
    int reg;
    uint8_t value;
    bool operator==(const Write&) const = default;
  };

  std::array<uint8_t, 256> regs{};
  std::vector<Write> writes;
  struct Read {
    uint64_t us;
    int reg;
  };
  std::vector<Read> reads; // every read in order, with the card's time
  bool dcm_never_locks = false;
  uint64_t dcm_lock_us = 0; // the DCM's lock time after its reset
  bool busy_stuck = false;
  int busy_reads = 0; // reads of register 7 that show busy after a write to it
  int dcm_resets = 0, minmax_resets = 0, agc_resets = 0;
  uint8_t iq_version = 0, iq_status = 0; // what register 41 reports by register 25
  // The chips behind the registers: called after each write (fn 16) and
  // before each read (fn 17) with the register; a model fitted later calls
  // the one it replaces.
  std::function<void(int fn, int reg)> model;
  // The chips behind the registers: called with the bits of register 7
  // that a write sets (its serial strobes).
  std::vector<std::function<void(Rfxd&, uint8_t rise)>> strobe_hooks;

  // Test set-up: the four min/max values, the AGC level word, settings RAM
  // bytes from offset (big-endian values).
  void set_minmax(int16_t imax, int16_t imin, int16_t qmax, int16_t qmin);
  void set_agc(uint16_t level);
  void set_ram(int offset, uint64_t value, int bytes);
  void set_ram_double(int offset, double v);
  // Values a register took, in order.
  std::vector<uint8_t> taken(int reg) const;

  // The window's answer to card command fn (16 write, 17 read) at the low
  // address half; false where the address is not a plain register.
  bool command(uint64_t now, int fn, uint32_t low, uint32_t data, uint32_t& answer);

private:
  int busy_left_ = 0;
  uint64_t dcm_reset_at_ = 0;
};

// Fits the module to module port (site) 1 or 2 of a card.
std::shared_ptr<Rfxd> fit_rfxd(Card& card, int port = 1);

} // namespace qor::sim
