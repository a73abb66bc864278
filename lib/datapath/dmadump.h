// Text of the DMA dump: queues, one channel block with its TCB and chain,
// or one application block, read word by word through a card reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qub.h"

namespace qor::datapath {

using CardReader = std::function<int32_t(uint32_t address)>;

// Appends the dump of dmac to out; returns dmac, or -dmac for an APP block.
int formatDump(const QUBSTRUCT& p, int dmac, const CardReader& read, std::string& out);

} // namespace qor::datapath
