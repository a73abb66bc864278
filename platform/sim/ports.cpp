#include "platform/sim/ports.h"

#include "platform/sim/card.h"

namespace qor::sim {

namespace {

// Processor-module bus words are kept in card memory from kPmBus on, one
// word per bus address: the low 24 address bits and the two side bits
// 30-31 folded into bits 24-25 of the offset.
constexpr uint32_t kPmBus = 0x0C000000u;

uint32_t pm_bus_slot(uint32_t address) { return kPmBus | (address & 0xFFFFFFu) | ((address >> 30) << 24); }

} // namespace

uint32_t pm_bus_word(Card& card, uint32_t address) { return card.mem(pm_bus_slot(address)); }

void install_ports(Card& card) {
  // Card command 8 {address, value, bytes}: a processor-module bus write.
  card.set_command(8, [](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    c.set_mem(pm_bus_slot(k[1]), k[2]);
    return 0;
  });
}

} // namespace qor::sim
