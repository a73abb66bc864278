// The 1 GbE SDDS module of a simulated card, behind its module register 0:
// the 16-bit writes taken in pairs of an address word and a data word.
//
// - (0xC000, 0) resets the module: it stops and its control registers
//   clear (its set-up and own-address writes start with one, so templates,
//   programs and sequences stay);
// - 0x4100 + i program word i; 0x4200 + i template word i (two frame bytes,
//   the first on the wire in bits 0-7);
// - 0x4400 + b sends the template frame at word b, the data word its length
//   in words, onto the wire;
// - 0x8000 + r control register r; 0x0100 the configuration word; 0x0204,
//   0x0207, 0x0247, 0x024A the receiver's own address; 0x0400, 0x0800,
//   0x1000, 0x2000, 0x4800, 0x8100 the words of their sequences.
//
// Its firmware starts the data template with the EtherType 0x0800 (word 6)
// and the UDP length 1088 (word 0x13); send_data puts a data packet of the
// template (header, SDDS header from word 0x15, 1024 data bytes) onto the
// wire.
//
// Fault: a silent module takes nothing and sends nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/net/wire.h"

namespace qor::sim {

struct SddsModule {
  bool silent = false; // fault: the module takes no command

  std::vector<std::pair<uint16_t, uint16_t>> pairs; // every pair, in order
  int resets = 0;
  std::array<uint16_t, 256> tmpl{};
  std::array<uint16_t, 256> program{};
  std::map<uint16_t, uint16_t> ctl;              // 0x8000 + r
  std::map<uint16_t, uint16_t> rx_addr;          // 0x0204 ...
  std::map<uint16_t, std::vector<uint16_t>> seq; // words of the sequences by address word
  uint16_t config = 0;
  uint16_t modctl = 0;
  std::shared_ptr<Wire> wire;

  // The sequence words of an address word since the last reset.
  const std::vector<uint16_t>& words(uint16_t addr) { return seq[addr]; }
  void take(uint64_t us, uint16_t addr, uint16_t data);
  void send_data(uint64_t us);
  SddsModule();

private:
  void reset();
};

// Fits the model to site 1 or 2's module register 0; frames go to wire (a
// new one when null). The model stays shared with the test.
std::shared_ptr<SddsModule> fit_sdds(Card& card, int site, std::shared_ptr<Wire> wire = nullptr);

} // namespace qor::sim
