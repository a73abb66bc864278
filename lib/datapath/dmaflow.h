// Running DMA channels: the small block-word helpers the control functions
// share (the start/stop sequence itself is the channel layer's, chan/chan.h).
#pragma once

#include <cstdint>

#include "datapath/dmaaddr.h"
#include "datapath/dmacard.h"
#include "qub.h"

namespace qor::datapath {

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

} // namespace qor::datapath
