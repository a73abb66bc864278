#include "platform/sim/ports.h"

#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

namespace {

// Processor-module bus words are kept in card memory from kPmBus on, one
// word per bus address: the low 24 address bits and the two side bits
// 30-31 folded into bits 24-25 of the offset.
constexpr uint32_t kPmBus = 0x0C000000u;

uint32_t pm_bus_slot(uint32_t address) { return kPmBus | (address & 0xFFFFFFu) | ((address >> 30) << 24); }

} // namespace

uint32_t pm_bus_word(Card& card, uint32_t address) { return card.mem(pm_bus_slot(address)); }

std::optional<uint32_t> pm_bus_command(Card& c, const Card::Command& k) {
  c.set_mem(pm_bus_slot(k[1]), k[2]);
  // A word written with a node's select (bits 20 and up set; select 0 is
  // the main FPGA) reaches that node's bus space as a fixed-address write.
  const uint32_t sel = k[3] & ~0xFFFFu;
  if (k[3] != 4 && (sel >> 20) == 0) return 0;
  const uint32_t chain = sel ? (sel >> 16) & 0x1FFF : (c.desc().type == 8 ? kChainMain | 0x20 : kChainMain);
  if (!c.jtag().nodes.has(chain) || !c.jtag().nodes.at(chain).handler) return 0;
  NodeRequest r;
  r.has_hdr = true;
  r.hdr[0] = 4u << 16 | 2;
  r.hdr[1] = k[1];
  r.bytes = 4;
  r.payload.push_back(k[2]);
  c.jtag().nodes.at(chain).handler(r);
  return 0;
}

void install_ports(Card& card) {
  // Card command 8 {address, value, bytes}: a processor-module bus write.
  card.set_command(8, &pm_bus_command);
}

} // namespace qor::sim
