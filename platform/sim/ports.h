// Card behaviour the port set-up needs: processor-module bus writes (card
// command 8) and where the channel status lives that card command 12 reports
// (the DMA engine answers commands 7 and 12, dmaengine.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qor::sim {

class Card;

// The simulated controller keeps the status word of channel ch (what card
// command 12 reports: busy streams, a master's running state) in card memory
// at kChannelStatus + ch, a region the library never addresses; tests set it
// with Card::set_mem.
inline constexpr uint32_t kChannelStatus = 0x0FF00000u;
// The last word card command 8 wrote at a processor-module bus address.
uint32_t pm_bus_word(Card& card, uint32_t address);

// Card command 8 as the card serves it: a processor-module bus word kept
// by address and passed to the addressed node (a part that serves some bus
// addresses itself answers the rest with this).
std::optional<uint32_t> pm_bus_command(Card& card, const std::array<uint32_t, 5>& k);

void install_ports(Card& card);

} // namespace qor::sim
