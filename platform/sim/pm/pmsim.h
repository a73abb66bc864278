// Processor modules fitted to a simulated card: per site an FPGA that
// answers IDCODE on the chain and with the instruction length its family
// selects, and a bus node that serves message types 1-4 on a sparse 32-bit
// address space.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

class Gc4016Chips;

// The PMs to fit after the card is made (PmFit: type, FPGA, bus node, as in
// the card's description), site 1 first.
struct PmFitDesc {
  std::vector<PmFit> sites;
  bool node0 = true; // the card's main FPGA serves bus messages too
};

// The bus space of every node, by node chain code.
struct PmBus {
  std::map<uint32_t, std::shared_ptr<std::map<uint32_t, uint32_t>>> spaces;
  std::map<uint32_t, uint32_t>& space(uint32_t chain) { return *spaces.at(chain & 0x1FFF); }
  std::shared_ptr<CardJtag> jtag;
  Card* card = nullptr;                               // the card the modules sit on
  std::map<int, std::shared_ptr<Gc4016Chips>> gc4016; // GC4016 chips of a module, by site
};

// Fits the PMs: adds their FPGAs to the card's chains (each replaces a
// device on the same chain code) and their bus nodes, and the main FPGA's
// when node0 is set, to its node buffers, each serving a fresh bus space;
// the GC4016 chips of a module that carries them.
std::shared_ptr<PmBus> fit_pms(Card& card, const PmFitDesc& d);

// A part that serves some of a bus node's messages: a reply for a message
// it answers, nothing for one it leaves to the node.
using NodeLayer = std::function<std::optional<NodeReply>(const NodeRequest&)>;
// Puts layer in front of bus node `chain`'s handler: the messages it leaves
// go on to the handler it was fitted over (an empty reply without one).
void wrap_node(PmBus& bus, uint32_t chain, NodeLayer layer);

} // namespace qor::sim
