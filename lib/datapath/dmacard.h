// The card-facing side of the DMA machinery, for other parts of the
// library: the lease of the shared staging area (see dmaaddr.h for the
// rules) and word access to card memory.
#pragma once

#include <cstdint>
#include <vector>

#include "datapath/dmaaddr.h"
#include "device/cardport.h"
#include "hw/commands.h"
#include "qub.h"

namespace qor::dma {

// The card lock for one sequence (device/cardport.h).
using qor::CardLock;

// A channel on the card's queue for a ring this handle never set up is
// another handle's: its port index (at least 1), else 0. refuseInUse says
// so ("Err: DMA channel %d of port %d is already in use by another handle -
// not set up") and answers true.
int runningForAnother(QUBSTRUCT* p, int ch);
bool refuseInUse(QUBSTRUCT* p, int ch);

// One word of card memory (card commands 2 and 1).
inline int32_t cardRead(QUBSTRUCT* p, uint32_t a) { return qub_acmd(p, hw::kCmdRead, int32_t(a), 0, 0); }
inline void cardWrite(QUBSTRUCT* p, uint32_t a, int32_t v) { qub_acmd(p, hw::kCmdWrite, int32_t(a), v, -1); }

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

// The live entries of the card's channel queue, read slot by slot.
std::vector<int32_t> readDmaStack(QUBSTRUCT* p);
// First queued channel whose block overlaps card words [a, a + n), or 0.
int queuedBlockIn(QUBSTRUCT* p, uint32_t a, uint32_t n);

} // namespace qor::dma
