// A framework data file's buffer as the DMA ring of a card: in place when
// the file lies in the physical RAM disk, else a driver DMA buffer, else
// plain memory that the card fills through its FIFO.
#include "qubmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kBlock = 512; // RAM-disk block
constexpr double kMaxRing = double(1ull << 40);
constexpr int kStatus = -13; // qub_dmafunc: the card's run state of a channel

// Takes the card's own run state into the host copy of every channel whose
// ring lies in the region, so the unmap check stops those still running.
void refresh_channels(QUBSTRUCT* p, const MAPSTRUCT& map) {
  const uint64_t lo = map.paddr >> p->hshift;
  const uint64_t hi = (map.paddr + map.bytes) >> p->hshift;
  for (int ch = 1; ch <= QUB_MAXDMAC; ++ch) {
    int32_t* b = p->dmac[ch - 1];
    const uint64_t ring = uint32_t(b[QUB_DMAC_HADDR]);
    if (ring == 0 || ring < lo || ring >= hi) continue;
    b[QUB_DMAC_STAT] = qub_dmafunc(p, ch, kStatus);
  }
}

} // namespace

extern "C" {

int qub_mapfile(QUBSTRUCT* p, MAPSTRUCT* map, HEADER* h, int mode) {
  if (p == nullptr || p->magic != QUB_MAGIC) return qub_badmagic(p);
  if (map == nullptr || h == nullptr) {
    std::printf("Err: qub_mapfile without a map record or file header\n");
    return -1;
  }
  if (mode > 0) {
    map->offset = 0;
    std::memset(map->dev, 0, sizeof map->dev);
    const double span = h->data_end - h->data_start + 0.1;
    if (!(span >= 1.0) || span > kMaxRing || !(h->data_start >= 0)) {
      std::printf("Err: qub_mapfile: the file has no data to map\n");
      return -1;
    }
    map->bytes = uint64_t(span);
    int state = QUBMAP_FIFO;
    if (mode != 2 && h->data_buffer != nullptr && h->ramdisk_block > 0) {
      map->paddr = uint64_t(h->data_start) + uint64_t(h->ramdisk_block) * kBlock;
      map->vaddr = static_cast<uint8_t*>(h->data_buffer) + size_t(h->data_start);
      state = QUBMAP_INPLACE;
    } else if (mode != 2 && qub_mapmem(p, map, 0, 1) == 1) {
      state = QUBMAP_DRIVER;
    } else {
      std::printf("Cannot map file - using direct PCI FIFO access (slow)\n");
      void* mem = std::calloc(1, size_t(map->bytes));
      if (mem == nullptr) {
        std::printf("Err: qub_mapfile: no memory for %llu bytes\n", static_cast<unsigned long long>(map->bytes));
        return -1;
      }
      map->vaddr = mem;
      map->paddr = 0;
    }
    h->map_state = uint8_t(state);
    return state;
  }
  // Undo what was done; the byte then says nothing is mapped, so a second
  // undo does nothing.
  const int state = h->map_state;
  switch (state) {
  case QUBMAP_INPLACE:
    refresh_channels(p, *map);
    qub_unmapcheck(p, long2phys(map->paddr), long2phys(map->bytes));
    break;
  case QUBMAP_DRIVER:
    // The release's unmap check stops what still runs in the buffer: it
    // must see the card's run state, not the host's copy.
    refresh_channels(p, *map);
    qub_mapmem(p, map, 0, -1);
    h->data_buffer = nullptr;
    break;
  case QUBMAP_FIFO:
    std::free(map->vaddr);
    map->vaddr = nullptr;
    break;
  default: break;
  }
  h->map_state = 0;
  return state;
}

int qub_file(QUBSTRUCT* p, HEADER* h, uint32_t* address, uint32_t* size, int mode) {
  if (h == nullptr || address == nullptr || size == nullptr) {
    std::printf("Err: qub_file without a file header or address words\n");
    return -1;
  }
  MAPSTRUCT m{};
  m.paddr = phys2long(*address);
  m.bytes = phys2long(*size);
  m.vaddr = h->mapped_address;
  const int r = qub_mapfile(p, &m, h, mode);
  *address = long2phys(m.paddr);
  *size = long2phys(m.bytes);
  h->mapped_address = m.vaddr;
  return r;
}

} // extern "C"
