// The waveform DAC module (D2AWG revisions 1, 2 and 4) on a simulated
// card's module registers:
//  - every register write, in order, with the card's time;
//  - the shadow memory: word i written at 0x90000000 + i, read back at
//    0x10000000 + i (i = 0 to 255);
//  - the AD9957 serial port (0x40000000: bit count, index, then the data
//    bytes in the low byte of each word, most significant first; control
//    0x50000000: 1 begins, 2 ends one register write, 4 commits): a
//    register write is taken on 2 and reaches the chip's registers on the
//    commit;
//  - the Si5326 serial port (0x70000000): an address word (register in
//    bits 8-15) then a data word (0x400000 | value << 8), taken by the
//    shared serial model (si5326serial.h) on the site's module registers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/iom/si5326serial.h"

namespace qor::sim {

class Card;
struct ModRegs;

class D2awg {
public:
  static constexpr uint32_t kShadowWrite = 0x90000000u, kShadowRead = 0x10000000u;
  static constexpr uint32_t kAd9957Port = 0x40000000u, kAd9957Ctl = 0x50000000u, kSi5326Port = 0x70000000u;

  struct Write {
    uint64_t t_us;
    uint32_t addr, value;
    bool operator==(const Write&) const = default;
  };
  // An AD9957 register write as the port took it.
  struct ChipWrite {
    int index;
    int bits;                    // data bits (the count word less the 8 index bits)
    uint64_t value;              // the data, right-aligned
    std::vector<uint32_t> words; // the words sent after the index, as sent
  };

  std::vector<Write> writes;
  std::array<uint32_t, 256> shadow{};
  std::map<uint32_t, uint32_t> regs; // last value by register address
  std::vector<ChipWrite> ad_taken;   // AD9957 writes ended (control 2), oldest first
  std::map<int, uint64_t> ad9957;    // the chip's registers after the commits
  int ad_begins = 0, ad_commits = 0;
  std::shared_ptr<Si5326Serial> si5326; // the clock multiplier (null until fitted on the site's registers)

  void write(uint64_t now, uint32_t addr, uint32_t v);
  // What a read of addr answers (shadow words; 0 elsewhere).
  uint32_t read(uint32_t addr) const;
  // Addresses of the writes since index from, in order.
  std::vector<uint32_t> addresses(size_t from = 0) const;
  // Values written to addr, in order.
  std::vector<uint32_t> values(uint32_t addr) const;

private:
  std::vector<uint32_t> port_;    // words on the AD9957 port since the last end
  std::vector<ChipWrite> staged_; // taken, not committed
};

// A module on a site's module registers, its Si5326 fitted there (the
// caller holds the card's mutex, or the card is not running).
std::shared_ptr<D2awg> make_d2awg(ModRegs& regs);

// Fits the module to module port (site) 1 or 2 of a card: the module's
// registers on the series-5 card commands go to the model.
std::shared_ptr<D2awg> fit_d2awg(Card& card, int port = 1);

} // namespace qor::sim
