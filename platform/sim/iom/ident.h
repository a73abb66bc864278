// What the modules of a simulated card answer to identification:
//
// - a module site's chain (site 0 or 1): an FPGA with its IDCODE, user code
//   and boundary-scan sample, the design word at module address 0x7F00
//   (card command 17 at the site's select); faults: a chain that gives back
//   what is shifted in (no device: the preset word returns), a chain whose
//   TDO reads all ones, an identification code nobody knows (any idcode);
// - the module of card type 9 behind the part bridge: its probe register
//   (0x12345678 when it answers, possibly only after the reset operation)
//   and its id;
// - the controller's module status word of card type 6 on node 0 at
//   0x200000: writing 0x22FF there makes it read the status word; every
//   write to that address and to 0x200004 is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/pm/iocport.h"

namespace qor::sim {

struct SiteIdent {
  // Device: the FPGA answers; Echo: no device, the chain gives back what is
  // shifted in; AllOnes: TDO reads all ones; ModulePath: the device answers
  // only instructions shifted the module-chain way (a diode module), and
  // reads all ones otherwise.
  enum class Chain { Device, Echo, AllOnes, ModulePath } chain = Chain::Device;
  uint32_t idcode = 0;
  uint32_t usercode = 0;
  std::vector<uint32_t> sample;   // boundary-scan words, word 0 first
  int irlen = 6;                  // the older module FPGAs take 6-bit instructions
  bool intel = false;             // newer FPGA families: Intel-family codes, 10 bits
  std::optional<uint32_t> design; // module word 0x7F00 (nothing: the site does not answer there)
};

// The design word of a site, which a test may change (an image load).
struct SiteDesign {
  std::optional<uint32_t> word;
  int reads = 0;
};

// Fits what module site `site` (0 or 1) answers; gives its design word.
std::shared_ptr<SiteDesign> fit_site_ident(Card& card, int site, const SiteIdent& s);

// The module of card type 9.
struct Q9Module {
  bool probe_ok = true;     // the probe register answers at once
  bool reset_fixes = false; // ... or after the reset operation (data 0x8040)
  uint32_t id = 0;          // module id register (low 24 bits count)
  int resets = 0;           // reset operations seen
};
std::shared_ptr<Q9Module> fit_q9_module(IocPort& port, const Q9Module& m);

// The status word of card type 6.
struct StatusWord6 {
  uint32_t word = 0;                                 // what identification reads
  uint32_t reads_as = 0;                             // what a read gives now
  std::vector<std::pair<uint32_t, uint32_t>> writes; // {address, word}, oldest first
};
std::shared_ptr<StatusWord6> fit_status_word6(Card& card, uint32_t word);

} // namespace qor::sim
