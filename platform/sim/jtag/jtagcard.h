// JTAG chains and node message buffers of a simulated card: card commands
// 16 and 17 reach the node buffers, card command 20 the chains, staged long
// shifts the card's memory. Card command 17 at a processor module's select
// with 0x80 or 0x84 in the low byte reads the words of its port signature.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagsim.h"
#include "platform/sim/node/nodesim.h"

namespace qor::sim {

// Chain codes (select-word bits 16-28) of the usual parts.
inline constexpr uint32_t kChainMain = 0x1010;   // main FPGA (0x1030 on family-8 cards)
inline constexpr uint32_t kChainModule = 0x1040; // module chain of series-5 cards
inline constexpr uint32_t kChainSite1 = 0x41, kChainSite2 = 0x42;
inline constexpr uint32_t kChainController = 0x49; // a board controller's own GPS module

// The chain of a module site's FPGA (site 0 or 1: the select of ports 1
// and 2), and of a processor module's FPGA of a type in PM site 0-3 (the
// select of ports 11-14: the site's chain with the type family's bits).
uint32_t module_chain_code(int site);
uint32_t pm_chain_code(int pm_type, int site);

// A part behind the card's JTAG window (module memory, a module's I2C bus,
// soft-processor ports ...): its answer to card command 16 or 17 (fn) at
// addr with data and length, or nothing where it does not answer.
using WindowPart = std::function<std::optional<uint32_t>(int fn, uint32_t addr, uint32_t data, uint32_t len)>;

class CardJtag {
public:
  JtagChains chains;
  NodeBuffers nodes;
  // Fits a part that lives on one chain code: it answers first at that
  // chain's selects. A later fit to the same chain replaces it.
  void fit_part(uint32_t chain, WindowPart part);
  // Fits a part that picks its own selects on any chain; such parts are
  // asked after the chain's own part, in the order they were fitted.
  void fit_part(WindowPart part);
  // The answer of the fitted parts to card command 16 or 17 at addr (asked
  // before the node buffers), or nothing where no part answers.
  std::optional<uint32_t> part_answer(int fn, uint32_t addr, uint32_t data, uint32_t len) const;

private:
  std::map<uint32_t, WindowPart> chain_parts_; // by chain code
  std::vector<WindowPart> parts_;
};

// The card's chains and node buffers, made by the card: installs commands
// 16 and 17 (node buffers; command 17 on a chain without a node buffer
// reads the card's JTAG window store) and 20 (the chains), and gives
// staged long shifts the card's memory.
std::shared_ptr<CardJtag> install_jtag(Card& card);
// Card command 16 (write) or 17 (read) through the card's JTAG window: the
// fitted parts first, then the node buffers; a read nobody answers gives a
// processor module's port signature or the card's window store.
uint32_t window_command(Card& card, CardJtag& j, const Card::Command& k);
// Fits devices and node buffers to the card's chains (a device replaces the
// one on its chain code); gives the card's chains and buffers.
std::shared_ptr<CardJtag> fit_jtag(Card& card, const JtagFit& fit);
// Adds what a processor module in a PM site (0-3) puts on the card's chains
// to fit: its FPGA on its type's chain, its bus node on its bus type's.
void add_pm(JtagFit& fit, int site, const PmFit& pm);
// Fits what the card's description says is fitted: its chain devices and
// node buffers, the FPGAs of its modules and processor modules (the card's
// constructor calls it).
void fit_described(Card& card);

} // namespace qor::sim
