// Simulated GC4016 tuner chips behind card commands 16 and 17.
#include "platform/sim/pm/tunerchip.h"

#include <iterator>

#include "hw/commands.h"
#include "hw/tuner_hw.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

namespace {
namespace hw = qor::hw;
// Keeps the register contents of tuner chips so that what a host wrote can be read back by a test.
// For the GC4016, the card's JTAG side hands each access to command(), which checks the address,
// walks the selected chips and resolves each byte to a global or paged register; the same lock
// guards the test's accessors and fault settings. The HSP50016 part is simpler: a card command
// appends control words to a list that is searched later.
constexpr uint32_t kFirstPaged = 0x10;
constexpr int kWrite = hw::kCmdNodeWrite;
} // namespace

Gc4016Chips::Gc4016Chips(const Gc4016Fit& fit) : fit_(fit), chips_(fit.chip_bits.size()) {}

// Takes no lock, so the caller must hold m_. The page is looked up anew for each byte: with
// page_reg 2 and global[2] = 7, register 0x13 is byte 3 of page 7. A page not used before is
// created filled with zeros.
uint8_t& Gc4016Chips::byte(Chip& c, uint32_t r) {
  r &= 0x1F;
  if (r < kFirstPaged) return c.global[r];
  return c.pages[c.global[fit_.page_reg & 0xF]][r - kFirstPaged];
}

uint32_t Gc4016Chips::reg(int chip, int page, uint32_t r, int bytes) const {
  std::lock_guard lk(m_);
  if (chip < 0 || size_t(chip) >= chips_.size()) return 0;
  const Chip& c = chips_[size_t(chip)];
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint32_t at = r + uint32_t(i);
    uint8_t b = 0;
    // Uses find, not operator[], so looking at a page never creates it; an unwritten page reads 0.
    // Values set by stick() do not show here, only the stored bytes.
    if (page < 0 || at < kFirstPaged) {
      b = c.global[at & 0xF];
    } else if (auto it = c.pages.find(page); it != c.pages.end() && at - kFirstPaged < 16) {
      b = it->second[at - kFirstPaged];
    }
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

uint32_t Gc4016Chips::out(int chip) const {
  std::lock_guard lk(m_);
  return chip >= 0 && size_t(chip) < chips_.size() ? chips_[size_t(chip)].out : 0;
}

// Page -1 stands for the global registers. Only the answer to a read command is replaced; the
// stored byte stays as written.
void Gc4016Chips::stick(int page, uint32_t r, uint8_t value) {
  std::lock_guard lk(m_);
  stuck_[{page, r}] = value;
}

void Gc4016Chips::silence_after(int writes) {
  std::lock_guard lk(m_);
  silent_after_ = writes;
}

std::optional<uint32_t> Gc4016Chips::command(Card& card, int fn, uint32_t addr, uint32_t data, uint32_t len) {
  if ((addr & fit_.match_mask) != fit_.match) return std::nullopt;
  std::lock_guard lk(m_);
  const uint32_t r = addr & fit_.reg_mask;
  const int bytes = len == 2 ? 2 : len == 4 ? 4 : 1;
  bool any = false;
  uint32_t answer = 0;
  for (size_t i = 0; i < chips_.size(); ++i) {
    // With the default fit, 0x145 selects only the first chip and 0x1C5 both, each time register
    // 5.
    if (fit_.chip_bits[i] != 0 && (addr & fit_.chip_bits[i]) == 0) continue;
    Chip& c = chips_[i];
    any = true;
    // Must come before byte(), which keeps five bits of the number and would turn 0x30 into paged
    // register 0x10.
    if (r == fit_.out_reg) {
      if (fn == kWrite) c.out = data & 0xFF;
      else answer = c.out;
      continue;
    }
    if (fn == kWrite) {
      for (int b = 0; b < bytes; ++b) byte(c, r + uint32_t(b)) = uint8_t(data >> (8 * b));
    } else {
      const int page = r < kFirstPaged ? -1 : c.global[fit_.page_reg & 0xF];
      for (int b = 0; b < bytes; ++b) {
        uint8_t v = byte(c, r + uint32_t(b));
        if (auto it = stuck_.find({page, r + uint32_t(b)}); it != stuck_.end()) v = it->second;
        answer |= uint32_t(v) << (8 * b);
      }
      break; // a read answers from the first chip selected
    }
  }
  if (!any) return std::nullopt;
  // The count is tested before it drops: from 2, the writes see 2, 1 and 0, and the third silences
  // the card. It then rests at -1, which means off, so the fault fires once. A broadcast counts as
  // one write.
  if (fn == kWrite && silent_after_ >= 0 && silent_after_-- == 0) {
    Faults f = card.faults();
    f.silent = true;
    card.set_faults(f);
  }
  return fn == kWrite ? data : answer;
}

std::shared_ptr<Gc4016Chips> fit_gc4016(Card& card, const Gc4016Fit& fit) {
  auto chips = std::make_shared<Gc4016Chips>(fit);
  // The handler shares ownership of the chips but holds the card by plain pointer, so the card
  // must outlive it.
  Card* cp = &card;
  std::lock_guard lk(card.mutex());
  card.jtag().fit_part([chips, cp](int fn, uint32_t addr, uint32_t data, uint32_t len) {
    return chips->command(*cp, fn, addr, data, len);
  });
  return chips;
}

Gc4016Fit pm_gc4016_fit(int pm_type, int site) {
  constexpr uint32_t kChainBits = 0x1FFF0000u; // select bits 16-28: the chain code
  constexpr uint32_t kRegBits = 0xFF;          // chip registers and the output register
  Gc4016Fit fit;
  fit.match_mask = kChainBits;
  // A chain code of 0x1010 becomes match 0x10100000; address bits outside 16-28 play no part in
  // the match.
  fit.match = pm_chain_code(pm_type, site) << 16;
  fit.chip_bits.assign(std::begin(hw::kGcPmChipSelects), std::end(hw::kGcPmChipSelects));
  fit.reg_mask = kRegBits;
  fit.out_reg = hw::kGcOutReg;
  fit.page_reg = hw::kGcPage;
  return fit;
}

std::shared_ptr<Gc4016Chips> fit_pm_gc4016(Card& card, int site, const PmFit& pm) {
  if (!pm.gc4016 || pm.type == 0) return nullptr;
  return fit_gc4016(card, pm_gc4016_fit(pm.type, site));
}

std::vector<Hsp50016Chips::Word> Hsp50016Chips::words() const {
  std::lock_guard lk(m_);
  return words_;
}

std::optional<Hsp50016Chips::Word> Hsp50016Chips::last(int channel, int n) const {
  std::lock_guard lk(m_);
  // Searches from the newest word back. The channel is used as a mask bit, so a word sent with
  // mask 3 counts for channel 1 and for channel 2; a high word of 0x000A0000 has number 5.
  for (auto it = words_.rbegin(); it != words_.rend(); ++it)
    if ((it->mask & uint32_t(channel)) && int((it->hi >> 17) & 7) == n) return *it;
  return std::nullopt;
}

void Hsp50016Chips::take(const Word& w) {
  std::lock_guard lk(m_);
  words_.push_back(w);
}

std::shared_ptr<Hsp50016Chips> fit_hsp50016(Card& card) {
  auto chips = std::make_shared<Hsp50016Chips>();
  card.set_command(hw::kCmdTuner, [chips](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    chips->take({k[1], k[2], k[3]});
    return k[2];
  });
  return chips;
}

} // namespace qor::sim
