// The card-facing side of the DMA machinery, for other parts of the
// library: word access to card memory and the channels another handle runs
// (the lease of the shared staging area is device/stage.h's, with the rules
// in dmaaddr.h).
#pragma once

#include <cstdint>

#include "datapath/dmaaddr.h"
#include "device/cardport.h"
#include "hw/commands.h"
#include "qub.h"

namespace qor::datapath {

// The card lock for one sequence (device/cardport.h).
using qor::device::CardLock;

// A channel on the card's queue for a ring this handle never set up is
// another handle's: its port index (at least 1), else 0. refuseInUse says
// so ("Err: DMA channel %d of port %d is already in use by another handle -
// not set up") and answers true.
int runningForAnother(QUBSTRUCT* p, int ch);
bool refuseInUse(QUBSTRUCT* p, int ch);

// A channel this handle set up whose block on the card now names another
// ring: another handle set it up since this one stopped it (a stop takes
// it off the card's queue, so the other's set-up was not refused). Its
// port index (at least 1), else 0. The caller holds the card lock over the
// look and what it then does to the channel. A chained channel is never
// taken: the card moves its ring address along the chain.
int takenByAnother(QUBSTRUCT* p, int ch);

// One word of card memory (card commands 2 and 1).
inline int32_t cardRead(QUBSTRUCT* p, uint32_t a) { return qub_acmd(p, hw::kCmdRead, int32_t(a), 0, 0); }
inline void cardWrite(QUBSTRUCT* p, uint32_t a, int32_t v) { qub_acmd(p, hw::kCmdWrite, int32_t(a), v, -1); }

} // namespace qor::datapath
