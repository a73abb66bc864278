// Tuner chips of a simulated card: GC4016 (and GC4014) down-converters reached by
// card commands 16 (register write) and 17 (register read) at their chip
// register addresses. An address selects every chip whose select bit it
// holds (a broadcast reaches several; a select of 0 is always chosen); its
// low bits name the register.
// Registers 0x00-0x0F are global, 0x10-0x1F sit on the page that register 2
// selects; a multi-byte write fills consecutive registers, low byte first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

struct Gc4016Fit {
  uint32_t match_mask = 0xFFFFFF00u;           // address bits that must equal match
  uint32_t match = 0x100;                      // (card type 4: 0x1C0 / 0x140 / 0x180)
  std::vector<uint32_t> chip_bits{0x40, 0x80}; // select bit of each chip
  uint32_t reg_mask = 0x3F;                    // register number within an address
  uint32_t out_reg = 0x30;                     // the card's output register of a chip
  uint32_t page_reg = 2;                       // register that selects the page (GC4014: 0xD)
};

class Gc4016Chips {
public:
  explicit Gc4016Chips(const Gc4016Fit& fit);
  // A register of chip i: global (page -1) or on a page; bytes 1, 2 or 4.
  uint32_t reg(int chip, int page, uint32_t r, int bytes = 1) const;
  // The last value the card's output register of chip i got.
  uint32_t out(int chip) const;
  // Faults: a register that reads `value` whatever was written; the card
  // going silent once this many more chip writes have arrived.
  void stick(int page, uint32_t r, uint8_t value);
  void silence_after(int writes);

  std::optional<uint32_t> command(Card& card, int fn, uint32_t addr, uint32_t data, uint32_t len);

private:
  struct Chip {
    std::array<uint8_t, 16> global{};
    std::map<int, std::array<uint8_t, 16>> pages;
    uint32_t out = 0;
  };
  uint8_t& byte(Chip& c, uint32_t r);
  Gc4016Fit fit_;
  std::vector<Chip> chips_;
  std::map<std::pair<int, uint32_t>, uint8_t> stuck_;
  int silent_after_ = -1;
  mutable std::mutex m_;
};

// Fits GC4016 chips to a card (its commands 16 and 17 reach them).
std::shared_ptr<Gc4016Chips> fit_gc4016(Card& card, const Gc4016Fit& fit);

// The GC4016 chips of a processor module whose FPGA answers on the chain of
// `pm_type` in PM site `site` (0-3): eight chips reached at the module's
// chain code (select bits 16-28) with one select bit each
// (hw::kGcPmChipSelects, chips 1-8 in order); the card's output register of
// a chip at | hw::kGcOutReg.
Gc4016Fit pm_gc4016_fit(int pm_type, int site);
// Fits them to the card when the module's description says it carries
// them; nothing otherwise.
std::shared_ptr<Gc4016Chips> fit_pm_gc4016(Card& card, int site, const PmFit& pm);

// HSP50016 chips of card type 2: the control words card command 6 carries
// (port mask 1, 2 or 3 as address, high word as data, low word as length).
class Hsp50016Chips {
public:
  struct Word {
    uint32_t mask, hi, lo;
  };
  std::vector<Word> words() const;
  // The last word of control-word number n (the high word's bits 17-19)
  // that reached channel 1 or 2.
  std::optional<Word> last(int channel, int n) const;
  void take(const Word& w);

private:
  mutable std::mutex m_;
  std::vector<Word> words_;
};

// Installs card command 6 for HSP50016 chips on a card.
std::shared_ptr<Hsp50016Chips> fit_hsp50016(Card& card);

} // namespace qor::sim
