/*
 * Allocates, maps and releases the host memory that DMA channels run through, and keeps a
 * process-wide table of the driver buffers it allocated. qub_mapmem does the work, its mode
 * selecting allocation, a plain window or a release; qub_map wraps it with a temporary record, and
 * release_library_buffer enters it with mode -1 after a table lookup. Modes 0, -1 and -2 go
 * through qub_unmapcheck first, so channels are detached before the memory goes away.
 */
#include "chan/hostbuf.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "device/dmac.h"
#include "device/handle.h"
#include "device/map.h"
#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/drvfunc.h"
#include "os/backend.h"

namespace qor::chan {
namespace {

struct LibBuffer {
  uint64_t bytes;
  void* vaddr;
};
// Not recursive: release_library_buffer has to drop it before calling qub_mapmem, which locks it
// again to erase the entry.
std::mutex buf_mutex;
std::map<uint64_t, LibBuffer> buffers; // by bus address


} // namespace

size_t library_buffers() {
  std::lock_guard<std::mutex> g(buf_mutex);
  return buffers.size();
}

bool release_library_buffer(QUBSTRUCT* p, uint64_t bus) {
  uint64_t base = 0;
  LibBuffer b{};
  {
    std::lock_guard<std::mutex> g(buf_mutex);
    // Finds the first buffer above bus, then steps back one. With 0x8000-byte buffers at 0x10000
    // and 0x40000, 0x12000 resolves to the first, while 0x20000 lies past its end and is refused.
    auto it = buffers.upper_bound(bus);
    if (it == buffers.begin()) return false;
    --it;
    if (bus >= it->first + it->second.bytes) return false;
    base = it->first;
    b = it->second;
  }
  MAPSTRUCT m{};
  m.paddr = base;
  m.bytes = b.bytes;
  m.vaddr = b.vaddr;
  return qub_mapmem(p, &m, int32_t(long2phys(b.bytes)), -1) == 1;
}

} // namespace qor::chan

extern "C" void qub_unmapcheck(QUBSTRUCT* p, uint32_t physword, uint32_t sizeword) {
  if (!qor::good_magic(p)) {
    qub_badmagic(p);
    return;
  }
  // Both bounds are shifted into the units of Haddr; lo is inclusive, hi exclusive.
  uint64_t lo = phys2long(physword) >> p->hshift;
  uint64_t hi = (phys2long(physword) + phys2long(sizeword)) >> p->hshift;
  for (int ch = 1; ch <= qor::dmac_channels(p); ++ch) {
    int32_t* blk = p->dmac[ch - 1];
    uint64_t haddr = uint32_t(blk[qor::hw::Haddr]);
    if (haddr == 0 || haddr < lo || haddr >= hi) continue;
    if (blk[qor::hw::Stat] != 0) {
      std::printf("Stopping DMA #%d to unmap buffer\n", ch);
      if (qub_dmafunc(p, ch, -9) == -1) {
        std::printf("Could not stop DMA - killing the SHARC/PPC\n");
        int32_t v = int32_t(qor::hw::kMcsrStopProcessors);
        io_ctl(p, qor::hw::kDrvRegWrite, qor::hw::kRegMcsr, &v, 4);
      }
    }
    // Cleared for an idle channel too, so that its block no longer points into the unmapped range.
    blk[qor::hw::Haddr] = 0;
  }
}

extern "C" int qub_mapmem(QUBSTRUCT* p, MAPSTRUCT* map, int32_t size, int mode) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (map == nullptr) {
    std::printf("Err: qub_mapmem without a map record\n");
    return -1;
  }
  qor::Backend& be = qor::backend(p);
  uint64_t bytes;
  // A positive size is in physical-word units, zero takes the record's length, and a negative one
  // counts 4096-byte pages: -3 gives 12288 bytes.
  if (size > 0) {
    bytes = phys2long(uint32_t(size));
  } else if (size == 0) {
    bytes = map->bytes;
    size = int32_t(long2phys(bytes));
  } else {
    bytes = uint64_t(-int64_t(size)) * 4096u;
    size = int32_t(long2phys(bytes));
  }

  // Folds the offset into the base and continues as mode 4, which would otherwise add it twice.
  if (mode == 5) {
    uint32_t w = uint32_t(io_ctl(p, qor::hw::kDrvRamdiskBase, 0, nullptr, 0));
    map->paddr = phys2long(w) + map->offset;
    map->offset = 0;
    map->winsize = bytes;
    mode = 4;
  }
  switch (mode) {
  case -3:
  case -4:
  case -5:
    if (map->paddr == 0) return 1;
    // Mode -3 closes the record's full length; the other two close the window as mode 4 opened it.
    // The size argument plays no part.
    if (mode == -3) qor::device::map::closemap(be, map->paddr, map->bytes, map->vaddr);
    else qor::device::map::closemap(be, map->paddr + map->offset, map->winsize, map->vaddr);
    map->vaddr = nullptr;
    return 1;
  case 0:
  case -1:
  case -2: {
    qub_unmapcheck(p, long2phys(map->paddr), long2phys(bytes));
    // Mode 0 only detaches the channels and leaves the mapping in place.
    if (mode != 0 && map->paddr != 0) {
      qor::device::map::closemap(be, map->paddr, bytes, map->vaddr);
      io_ctl(p, qor::hw::kDrvDmaFree, int32_t(long2phys(map->paddr)), map->vaddr, size);
      std::lock_guard<std::mutex> g(qor::chan::buf_mutex);
      qor::chan::buffers.erase(map->paddr);
      map->vaddr = nullptr;
    }
    return 1;
  }
  case 1:
  case 2: {
    map->paddr = 0;
    map->offset = 0;
    uint32_t w = uint32_t(io_ctl(p, qor::hw::kDrvDmaAlloc, 0, nullptr, size));
    if (w == 0) return -1;
    map->paddr = phys2long(w);
    map->bytes = bytes;
    std::memset(map->dev, 0, sizeof map->dev);
    map->vaddr = qor::device::map::openmap(be, map->paddr, bytes, qor::Node::dma_mem());
    // Without a mapping the driver buffer is handed back at once, and the table never lists it.
    if (map->vaddr == nullptr) {
      io_ctl(p, qor::hw::kDrvDmaFree, int32_t(w), nullptr, size);
      return -1;
    }
    std::lock_guard<std::mutex> g(qor::chan::buf_mutex);
    qor::chan::buffers[map->paddr] = {bytes, map->vaddr};
    return 1;
  }
  default: break;
  }
  // The record's name fills up to all its characters without a terminator:
  // read no more of it than the record holds, and leave the record as it is.
  char dev[sizeof map->dev + 1] = {};
  std::memcpy(dev, map->dev, strnlen(map->dev, sizeof map->dev));
  if (mode == 3) {
    map->offset = 0;
    map->vaddr = qor::device::map::openmap(be, map->paddr, bytes, dev);
  } else if (mode == 4) {
    // The length comes from winsize, not size, so a mode 4 caller must fill it in.
    map->vaddr = qor::device::map::openmap(be, map->paddr + map->offset, map->winsize, dev);
  } else if (mode > 5) {
    map->vaddr = qor::device::map::openmap(be, map->paddr, bytes, dev);
  } else {
    std::printf("Err: qub_mapmem mode=%d unknown\n", mode);
    return -1;
  }
  return map->vaddr != nullptr ? 1 : -1;
}

extern "C" int qub_map(QUBSTRUCT* p, void** vaddr, uint32_t* physword, int32_t size, int mode) {
  if (vaddr == nullptr || physword == nullptr) {
    std::printf("Err: qub_map without address words\n");
    return -1;
  }
  MAPSTRUCT m{};
  m.vaddr = *vaddr;
  m.paddr = phys2long(*physword);
  // Address words are written back even on failure.
  int r = qub_mapmem(p, &m, size, mode);
  *vaddr = m.vaddr;
  *physword = long2phys(m.paddr);
  return r;
}

