// The card-activity check: the card's heartbeat register moves, and how many
// channels run on the handle's side. Below the tuners, whose configuration
// asks it, and the channel layer, whose health record takes it.
#include "datapath/active.h"

#include <cstdio>

#include "datapath/dmaaddr.h"
#include "datapath/dmaflow.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "os/clock.h"

namespace qor::datapath {

int sideChannels(QUBSTRUCT* p, int side, const std::function<void(uint32_t block)>& each) {
  int count = 0;
  for (int i = 0; i < maxChannel(*p); ++i) {
    const int32_t e = cardRead(p, at(*p, kDmaStack) + uint32_t(i));
    if (e == 0 || noAnswer(e)) break;
    const int32_t port = cardRead(p, uint32_t(e) + uint32_t(Port));
    if (side == 1 && !(port & 1)) continue;
    if (side == 2 && (port & 1)) continue;
    ++count;
    if (each) each(uint32_t(e));
  }
  return count;
}

int runningOnSide(QUBSTRUCT* p, int side) {
  if (p->isY5 && side == 0) {
    const int32_t n = cardRead(p, at(*p, kActiveCount));
    return noAnswer(n) ? -1 : n;
  }
  return sideChannels(p, side, nullptr);
}

} // namespace qor::datapath

extern "C" int qub_active(QUBSTRUCT* p, int mode) {
  if (p->type == 13 || p->type == 14) return 0;
  if (p->lcount <= 0) {
    int budget = p->timeout < 0 ? 200 : p->timeout * 100;
    for (int n = 0; qub_lock(p, 5) == 1; ++n) {
      if (mode != 1) {
        if (n >= budget) return -2;
      } else {
        // Another thread of this process that holds the lock runs on and
        // gives it back: it is waited for on the semaphore itself, from
        // the first look, never on the clock. The clock may be virtual:
        // each poll's pause would move the card's time on while the holder
        // is merely off the processor, and a channel the holder reads
        // would lap its reader (the budget's polls alone are 2 s of the
        // card's time). A lock of another running process is not cleared
        // either (-2). A lock given back since the last poll has nothing
        // to clear: the poll again finds it free, after the same pause as
        // every other poll (a lock taken and given back quickly by another
        // thread would otherwise keep this loop spinning).
        const qor::device::CardLockHolder holder = qor::device::card_lock_holder(p);
        if (holder == qor::device::CardLockHolder::Thread) {
          if (qub_lock(p, 3) < 0) return -2;
          qub_lock(p, 4);
          break;
        }
        if (n >= budget && holder != qor::device::CardLockHolder::Free) {
          std::printf("Resetting uncleared semaphore lock on ZORODO %d\n", p->devno);
          if (qub_lock(p, 6) < 0) return -2;
          break;
        }
      }
      qor::os::clock().sleep_us(10000);
    }
  }
  const uint32_t a = uint32_t(qub_nv_read_l(p, qor::hw::kRegImb4));
  qor::os::clock().sleep_us(10000);
  const uint32_t b = uint32_t(qub_nv_read_l(p, qor::hw::kRegImb4));
  if (a == b) return -1;
  return qor::datapath::runningOnSide(p, p->side);
}
