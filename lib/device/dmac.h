// The DMAC argument of the key calls: which channel record, port, side and
// module a key call addresses.
#pragma once

#include <cstdint>

#include "hw/blocks.h"
#include "hw/memory.h"
#include "qub.h"

namespace qor::device {

// Words of a DMA channel block that the DMAC rule reads.
inline constexpr int kDmacPortWord = hw::Port;
inline constexpr int kDmacApppWord = hw::Appp; // card address of the application block

struct DmacTarget {
  int chan = 0;             // channel whose host record is used, 1-based
  int32_t* block = nullptr; // host copy of that channel block
  int port = 0;             // port index
  int side = 0;             // 1 odd ports, 2 even ports, or the INP flag's value
  int mtype = 0;            // module class code of that side (0 for a side beyond 2)
  int mrev = 0;             // module revision of that side
  int appindex = -1;        // application block of the channel, -1 none
  int32_t* appb = nullptr;  // host copy of that application block
};

// Channels of the card: 76 on series-5 cards, 48 elsewhere.
inline int dmac_channels(const QUBSTRUCT* p) { return p->isY5 ? QUB_MAXDMAC : hw::kChannels; }

// Resolves a DMAC argument: > 0 the DMA channel (its Port word is the port),
// 0 channel 1 with the handle's port, < 0 channel 1 with port -DMAC.
// Returns 1, or -1 with a message for a channel the card does not have.
int resolve_dmac(QUBSTRUCT* p, int dmac, DmacTarget& t);

} // namespace qor::device
