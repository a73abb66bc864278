// DMA behaviour of a simulated card: the FIFO block transfer (card command
// 4) that sinks host FIFO words into card memory or sources card memory
// into the FIFO, the driver's index registers in their series-5 form (card
// words 0x800080 + k mirror driver registers 0x200 + 4k), and the series-5
// card's own count of queued channels at base | 0x7F7D. Channel blocks,
// TCBs and queues live in the card's word memory at the library's addresses.
#pragma once

#include <cstdint>

namespace qor::sim {

class Card;

// Installs the behaviour on a card (the card's constructor calls it).
void install_dma(Card& c);

// Card memory forms of the FIFO block transfer: 48-bit words occupy two card
// words (bits 0-31, then bits 32-47); 16-bit values pack two per card word,
// the first in the low half.
inline constexpr uint32_t kS5IndexWord = 0x800080;
inline constexpr uint32_t kS5IndexReg = 0x200;

} // namespace qor::sim
