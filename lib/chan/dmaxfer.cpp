// Host streaming pointers: following the card through a running channel's
// host ring with a 64-bit stream index, and copying between ring and caller.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath/dmaflow.h"
#include "hw/memory.h"
#include "os/clock.h"
#include "os/wait.h"

namespace hw = qor::hw;

using namespace qor::datapath;

namespace {

constexpr int kNoWait = 0x1000000;
constexpr int kToEnd = 0x2000000;

struct Ring {
  uint8_t* base = nullptr;
  int64_t bytes = 0;
};

// The channel's host ring, or a message and an empty ring.
Ring ringOf(QUBSTRUCT* p, int dmac) {
  const int32_t* b = p->dmac[dmac - 1];
  Ring r;
  r.base = static_cast<uint8_t*>(p->cbuf[dmac - 1]);
  r.bytes = int64_t(uint32_t(b[Hsize])) * (p->isY5 ? hw::kHostUnitS5 : hw::kHostUnit);
  if (!r.base || r.bytes <= 0) {
    std::printf("Err: DMA channel %d has no host ring\n", dmac);
    r = {};
  }
  return r;
}

int entryCheck(QUBSTRUCT* p, int dmac) {
  if (!p) return -1;
  if (p->magic != QUB_MAGIC) return qub_badmagic(p);
  if (dmastkloc(p, dmac) < 0) return -1;
  return 0;
}

} // namespace

extern "C" int qub_dmaxptr(QUBSTRUCT* p, int dmac, void** ptr, int bytes, int flags) {
  if (const int r = entryCheck(p, dmac)) return r;
  int32_t* b = p->dmac[dmac - 1];
  const Ring ring = ringOf(p, dmac);
  if (!ring.base) return -1;
  if (bytes <= 0 || int64_t(bytes) > ring.bytes) {
    std::printf("Err: DMA request of %d bytes on dmac=%d does not fit its %lld-byte ring\n", bytes, dmac,
                static_cast<long long>(ring.bytes));
    return -1;
  }
  const int64_t isize = ring.bytes;
  const bool input = b[Dir] < 0;
  const int64_t margin = input ? 0 : int64_t(b[Hxfer]) * (p->isY5 ? hw::kHostUnitS5 : hw::kHostUnit);
  const int s = sampleBytes(dmac, b[Bits]);
  if (s == 0) return -1;
  int64_t& si = p->sindex[dmac - 1];
  if (si < 0 || si >= isize) si = 0; // a stream index outside the ring starts again
  // A pointer is only good up to the ring end: a piece that would run past it
  // is asked for with 0x2000000 (or moved with qub_dmaxfer), never handed out.
  if (!(flags & kToEnd) && si + bytes > isize) {
    std::printf(
        "Err: DMA pointer request of %d bytes at index 0x%llx runs past the end of the %lld-byte ring "
        "of dmac=%d\n",
        bytes, static_cast<unsigned long long>(si), static_cast<long long>(isize), dmac);
    return -1;
  }
  if (b[ToDo] == -17) ::qub_setkeyl(p, dmac, KEY_INBYTE64, int32_t(si / 64));
  uint64_t slept = 0;
  for (;;) {
    const int64_t l = qub_dmafuncx(p, dmac, -4);
    if (l < 0 || qor::break_set(p)) return -2;
    bool ready = false;
    // A card index outside the ring is no position in it: not ready.
    if (l <= isize) {
      if (!input && p->type == 13 && qub_dmafunc(p, dmac, -13) == 0) return -1;
      const int64_t g = input ? l + (l < si ? isize : 0) : l + (si < l ? 0 : isize);
      ready = g >= si + bytes + margin;
    }
    if (ready) break;
    if (l == 0) {
      const int st = qub_dmafunc(p, dmac, -13);
      if (st == 0) {
        if (input || (flags & kNoWait)) return -1;
        qub_dmafunc(p, dmac, -3);
        return -1;
      }
    }
    if (flags & kNoWait) return 0;
    const double rate = std::max(1, b[Rate]);
    const double want = double(std::max(1, b[Dec])) * 1e6 * double(bytes) / (rate * s);
    const uint64_t us = uint64_t(std::min(50000.0, std::max(10000.0, want)));
    if (p->timeout > 0 && slept + us > uint64_t(p->timeout) * 1000000u) return 0;
    qor::clock().sleep_us(us);
    slept += us;
  }
  *ptr = ring.base + si;
  if (p->verbose & QUBV_DETAIL)
    std::fprintf(stderr, "DMAXPTR dmac=%d index=%llx bytes=%x isize=%llx\n", dmac, static_cast<unsigned long long>(si),
                 uint32_t(bytes), static_cast<unsigned long long>(isize));
  if (si + bytes < isize) {
    si += bytes;
    return bytes;
  }
  const int32_t c = qub_dmafunc(p, dmac, -5);
  int32_t& last = p->lastcycle[dmac - 1];
  if (input && b[ToDo] != 0 && c != last + 1)
    std::printf("Fell behind %d buffers on dmac=%d devno=%d.\n", c - last - 1, dmac, p->devno);
  last = c;
  if (flags & kToEnd) {
    const int n = int(isize - si);
    si = 0;
    return n;
  }
  si = si + bytes - isize;
  return bytes;
}

extern "C" int qub_dmaxfer(QUBSTRUCT* p, int dmac, void* buf, int bytes, int flags) {
  if (const int r = entryCheck(p, dmac)) return r;
  if (!buf) return -1;
  const Ring ring = ringOf(p, dmac);
  if (!ring.base) return -1;
  if (bytes <= 0 || int64_t(bytes) > ring.bytes) {
    std::printf("Err: DMA transfer of %d bytes on dmac=%d does not fit its %lld-byte ring\n", bytes, dmac,
                static_cast<long long>(ring.bytes));
    return -1;
  }
  void* at = nullptr;
  // Always split at the ring end: no copy reaches past it.
  const int n = qub_dmaxptr(p, dmac, &at, bytes, flags | kToEnd);
  if (n <= 0) return n;
  const bool input = p->dmac[dmac - 1][Dir] < 0;
  auto* user = static_cast<uint8_t*>(buf);
  if (input) std::memcpy(user, at, size_t(n));
  else std::memcpy(at, user, size_t(n));
  if (n < bytes) {
    const size_t rest = size_t(bytes - n);
    if (input) std::memcpy(user + n, ring.base, rest);
    else std::memcpy(ring.base, user + n, rest);
    p->sindex[dmac - 1] = int64_t(rest);
  }
  return bytes;
}
