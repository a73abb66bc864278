// Processor modules fitted to a simulated card: per site an FPGA that
// answers IDCODE on the chain and with the instruction length its family
// selects, and a bus node that serves message types 1-4 on a sparse 32-bit
// address space.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/jtagcard.h"

namespace qor::sim {

// One PM site. family: the type code whose JTAG chain the FPGA sits on
// during detection (2 or 10: chain 0x10 block; 1 or 4: chain 0x20 block);
// bus_type: the type code whose chain carries the bus node after detection.
struct PmSiteDesc {
  uint32_t idcode = 0x0FFFFFFF;
  int family = 1;
  int bus_type = 1;
};

struct PmFitDesc {
  std::vector<PmSiteDesc> sites; // site 1 first
  bool node0 = true;             // the card's main FPGA serves bus messages too
};

// The bus space of every node, by node chain code.
struct PmBus {
  std::map<uint32_t, std::shared_ptr<std::map<uint32_t, uint32_t>>> spaces;
  std::map<uint32_t, uint32_t>& space(uint32_t chain) { return *spaces.at(chain & 0x1FFF); }
  std::shared_ptr<CardJtag> jtag;
};

// Chain code of PM site s (0-3) with PM type t, as the library selects it.
uint32_t pm_chain(int site, int type);

// Fits the PMs (replaces the card's JTAG chains and node buffers).
std::shared_ptr<PmBus> fit_pms(Card& card, const PmFitDesc& d);

} // namespace qor::sim
