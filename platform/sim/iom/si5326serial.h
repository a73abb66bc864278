// The clock chips that older register-driven modules program through their
// module registers, on a simulated card:
//
// - a Si5326 clock multiplier behind a module's serial path: a register file
//   fed by the path's address and value words, the log of what it took in
//   virtual time, and the two clocks its dividers make from its input;
// - the enhanced PLL inside a module's FPGA, whose eleven reconfiguration
//   words arrive on module register 1: decoded to M, C and the clock.
//
// Each model watches the module registers of one site (modsim.h); the older
// cards' bit stream carries no register address, so there every decoded
// value counts as a write of the path's register.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct ModRegs;

// How a module reaches its Si5326: the module register, and the forms of
// the word carrying a register address and the word carrying a value.
// A word w is an address word when (w & mask) == addr_tag, a value word
// when (w & mask) == data_tag; the byte sits at bit `shift`.
// Strobed paths (strobed = true) first latch the byte with a word whose
// (w & mask) == latch_tag, then say what it was with addr_strobe or
// data_strobe.
struct Si5326Path {
  uint32_t reg = 0;
  uint32_t mask = 0xFFFFFF00u;
  uint32_t addr_tag = 0, data_tag = 0;
  int shift = 0;
  bool strobed = false;
  uint32_t latch_tag = 0, addr_strobe = 0, data_strobe = 0;

  // ES modules: register 0, 0x20000000 | address, 0x20004000 | value.
  static Si5326Path es();
  // A2D revision 13: register 0, 0x30000000 | byte << 8, then 0x40000000
  // (address) or 0x40000040 (value).
  static Si5326Path ostrel();
  // A2D revision 11: register 4, address, then 0x4000 | value.
  static Si5326Path lumbra();
  // Waveform DAC modules: register 0x70000000, address << 8, then
  // 0x400000 | value << 8.
  static Si5326Path d2awg();
  // L-band tuner: register 0, 0x60000000 | address << 8, then
  // 0x60400000 | value << 8.
  static Si5326Path lb2d();
};

// The divider chain a Si5326's registers hold (each divider as it divides).
struct Si5326Dividers {
  int n1_hs = 0, nc1_ls = 0, nc2_ls = 0, n2_hs = 0, n2_ls = 0, n31 = 0, n32 = 0;
};

class Si5326Serial {
public:
  explicit Si5326Serial(Si5326Path path) : path_(path) {}

  double fref = 10e6; // input frequency, Hz

  struct Write {
    uint8_t reg, value;
    uint64_t us; // virtual time of the value word
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> log;          // register writes, oldest first
  std::map<uint8_t, uint8_t> regs; // register file
  int stray_words = 0;             // path-register words of neither form (or a value with no address)
  int resets = 0;                  // register 0x88 bit 7 set
  int calibrations = 0;            // register 0x88 bit 6 set

  // A word the module took on a register (any register on older cards).
  void take(uint64_t now, uint32_t reg, uint32_t value, bool any_register);

  std::optional<uint8_t> reg(uint8_t r) const;
  // The register words as the host's list holds them (address << 8 | value), in order.
  std::vector<uint32_t> words() const;
  Si5326Dividers dividers() const;
  // Phase-detector and VCO frequency and the two output clocks the dividers
  // make from fref (0 while a divider register is missing).
  double f3() const;
  double fvco() const;
  double fclk1() const;
  double fclk2() const;
  // Register 3's input selection (bits 6-7: 0 input 1, 1 input 2) and
  // register 0's bypass bit (bit 1).
  int clock_input() const;
  bool bypass() const;
  const Si5326Path& path() const { return path_; }

private:
  Si5326Path path_;
  std::optional<uint8_t> addr_;
  std::optional<uint8_t> latch_;
};

// The FPGA's enhanced PLL: module register 1 takes 0x802F0000 | word for
// words 0-9 and 0x803D0000 | word 10, each followed by 0.
class EnhancedPllSerial {
public:
  explicit EnhancedPllSerial(double ref_hz = 10e6) : ref(ref_hz) {}
  double ref; // reference, Hz

  std::vector<uint32_t> raw;     // every register-1 value, in order
  std::vector<uint32_t> pending; // reconfiguration words of the load in progress (low 16 bits)
  std::vector<uint32_t> loaded;  // the words of the last complete load (eleven)
  int loads = 0;                 // complete loads (word 10 seen)
  uint64_t loaded_us = 0;        // virtual time of the last word 10

  void take(uint64_t now, uint32_t reg, uint32_t value, bool any_register);

  // The counters of the last load: M (1 when bypassed), C (1 when bypassed;
  // else high + low time), 0 before any load.
  int m() const;
  int c() const;
  // ref × M / C; 0 before any load.
  double clock_hz() const;
};

// Fits a Si5326 on the serial path of the module in port 1 or 2 of a card.
std::shared_ptr<Si5326Serial> fit_si5326(Card& card, int port, Si5326Path path, double fref = 10e6);
// Fits a Si5326 on the serial path of a site's module registers, for a
// module model that has one (the caller holds the card's mutex, or the card
// is not running).
std::shared_ptr<Si5326Serial> fit_si5326(ModRegs& regs, Si5326Path path, double fref = 10e6);
// Fits the enhanced-PLL decoder on register 1 of the module in port 1 or 2.
std::shared_ptr<EnhancedPllSerial> fit_enhancedpll(Card& card, int port, double ref_hz = 10e6);

} // namespace qor::sim
