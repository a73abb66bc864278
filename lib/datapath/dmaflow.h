// Running DMA channels: the start/stop sequencer behind qub_dmafunc, and the
// small block-word helpers the control functions share.
#pragma once

#include <cstdint>

#include "datapath/dmaaddr.h"
#include "datapath/dmacard.h"
#include "qub.h"

namespace qor::dma {

// Word of channel ch's block on the card.
inline int32_t blockRead(QUBSTRUCT* p, int ch, int word) { return cardRead(p, blockAddress(*p, ch) + uint32_t(word)); }
inline void blockWrite(QUBSTRUCT* p, int ch, int word, int32_t v) {
  cardWrite(p, blockAddress(*p, ch) + uint32_t(word), v);
}
inline bool noAnswer(int32_t v) { return uint32_t(v) == ACMD_TIMEOUT; }
inline bool dead(const QUBSTRUCT* p) { return p->state < 0; }

// 1 when channel ch's port moves no data through host DMA (the NODMA key
// of the channel): no direction, the NODMA flag, or a feed flag (IPORT for
// outputs, OPORT for inputs) naming something other than HOST or THRUCORE.
int nodmaKey(QUBSTRUCT* p, int ch);

// The card-side half of starting (func != 0, -9) or stopping DMA channel
// i + 1 on port `port`: side words, enables, the ToDo handshake. 0, or -1
// when a start is refused or the card never took it.
int dmass(QUBSTRUCT* p, int i, int port, int func);
// Applies a side word and waits for the side's sync request to clear.
int wait4sync(QUBSTRUCT* p, int side, int32_t word);

} // namespace qor::dma
