/*
 * Turns the DMAC argument into a target by settling the channel first, then the port and the side
 * that follows from it, and last the module codes and application block.
 */
#include "device/dmac.h"

#include <cstdio>

// The channel block words the public header names.
static_assert(QUB_DMAC_HADDR == qor::hw::Haddr && QUB_DMAC_STAT == qor::hw::Stat);

namespace qor::device {

int resolve_dmac(QUBSTRUCT* p, int dmac, DmacTarget& t) {
  t = DmacTarget{};
  if (p == nullptr) return -1;
  if (dmac > dmac_channels(p)) {
    std::printf("Err: DMA channel=%d beyond the %d of this card\n", dmac, dmac_channels(p));
    return -1;
  }
  t.chan = dmac > 0 ? dmac : 1;
  t.block = p->dmac[t.chan - 1];
  // INT32_MIN has no positive counterpart, so it becomes port 0 and then falls back to port 1.
  if (dmac > 0) t.port = t.block[kDmacPortWord];
  else if (dmac == 0) t.port = p->pindex;
  else t.port = dmac == INT32_MIN ? 0 : -dmac;
  if (t.port <= 0) {
    t.port = 1;
    t.side = 1;
  } else {
    t.side = 2 - (t.port & 1);
  }
  int inp = p->config ? findintflag("INP", p->config) : -1;
  if (inp > 0) t.side = inp;
  if (t.side == 1 || t.side == 2) {
    t.mtype = p->mtype[t.side - 1];
    t.mrev = p->mrev[t.side - 1];
  }
  int64_t appp = t.block[kDmacApppWord];
  if (appp != 0) {
    int64_t rel = appp - int64_t(p->cbase | hw::kAppBlocks);
    // The sign is tested before dividing, since a small negative offset would truncate to index 0.
    if (rel >= 0 && rel / hw::kAppWords < QUB_NAPPB) {
      t.appindex = int(rel / hw::kAppWords);
      t.appb = p->appb[t.appindex];
    }
  }
  return 1;
}

} // namespace qor::device
