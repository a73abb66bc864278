// The card's shared staging area base | 0x7A00 and what its lease must know
// of the DMA machinery: where channel blocks lie and which channels the
// card's queue holds (the rules of the area are in datapath/dmaaddr.h). The
// JTAG engine's long shifts stage through it, as do the data path's loaders.
#pragma once

#include <cstdint>
#include <vector>

#include "hw/blocks.h"
#include "hw/memory.h"
#include "qub.h"

namespace qor::device {

inline bool series5(const QUBSTRUCT& p) { return p.isY5 != 0; }
inline int maxChannel(const QUBSTRUCT& p) { return series5(p) ? hw::kChannelsS5 : hw::kChannels; }
inline uint32_t at(const QUBSTRUCT& p, uint32_t off) { return p.cbase | off; }
// Slots of the channel queue (see datapath/dmaaddr.h).
inline int dmaSlots(const QUBSTRUCT& p) { return maxChannel(p); }

// Card address of channel ch's block; 0 when ch is outside 1..maxChannel.
uint32_t blockAddress(const QUBSTRUCT& p, int ch);
// Channel whose block starts at card address a, 0 when none.
int blockChannel(const QUBSTRUCT& p, uint32_t a);

// Reads n slots of a card queue at a, stopping at the first 0 (or a card
// that does not answer): the rest read 0.
std::vector<int32_t> readQueue(QUBSTRUCT* p, uint32_t a, int n);
// The live entries of the card's channel queue, read slot by slot.
std::vector<int32_t> readDmaStack(QUBSTRUCT* p);
// First queued channel whose block overlaps card words [a, a + n), or 0.
int queuedBlockIn(QUBSTRUCT* p, uint32_t a, uint32_t n);

// Holds the card lock and the staging area at base | 0x7A00 for `words`
// words (at most 1024). Refused (address() 0, a message printed) when the
// words would overwrite the block of a channel that is on the card's queue.
// On release, channel blocks of 49-76 that the lease covered and that are
// set up in this handle are written back from their host copies.
class StagingLease {
public:
  StagingLease(QUBSTRUCT* p, int words);
  ~StagingLease();
  StagingLease(const StagingLease&) = delete;
  StagingLease& operator=(const StagingLease&) = delete;
  uint32_t address() const { return addr_; }
  explicit operator bool() const { return addr_ != 0; }

private:
  QUBSTRUCT* p_;
  uint32_t addr_ = 0;
  bool locked_ = false;
  std::vector<int> covered_;
};

} // namespace qor::device
