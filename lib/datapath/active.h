// The card-activity check (qub_active) and the channels on the card's queue
// that run on a side, which it counts.
#pragma once

#include <cstdint>
#include <functional>

#include "qub.h"

namespace qor::datapath {

// The channels on the card's queue, in queue order, that run on a side (1
// odd ports, 2 even ports, else both): their count. Each one's block
// address is handed to `each` when given.
int sideChannels(QUBSTRUCT* p, int side, const std::function<void(uint32_t block)>& each);

// The channels running on a side: the card's own count word on a series-5
// card for both sides (-1 when the card does not answer), else the queue's.
int runningOnSide(QUBSTRUCT* p, int side);

} // namespace qor::datapath
