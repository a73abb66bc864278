// Host memory mapping: driver DMA buffers, RAM-disk windows, physical
// memory and the register window, all mapped through a device node.
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>

#include "device/dmac.h"
#include "device/handle.h"
#include "device/map.h"
#include "device/upcalls.h"
#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/driver.h"
#include "hw/memory.h"
#include "os/backend.h"

namespace qor::map {
namespace {

std::mutex ram_mutex;
QUBRAMSTRUCT ram{-1, 0, 0, 0, 0};

struct LibBuffer {
  uint64_t bytes;
  void* vaddr;
};
std::mutex buf_mutex;
std::map<uint64_t, LibBuffer> buffers; // by bus address

void read_status() {
  std::string text;
  if (!qor::backend().read_status_file(text)) {
    std::printf("Err opening %s. Defaulting to Manual RAM allocation.\n", qor::status_file_path());
    ram.ramalloc = 0;
    return;
  }
  int n = std::sscanf(
      text.c_str(), "RamStart  : %d Mby\nRamDisk   : %d Mby\nRamMapped : %d Mby\nRamPage   : %d Kby\nRamAlloc  : %d\n",
      &ram.ramstart, &ram.ramdisk, &ram.rammapped, &ram.rampage, &ram.ramalloc);
  // Sizes are never negative, and the page size in bytes is an int.
  if (n != 5 || ram.ramstart < 0 || ram.ramdisk < 0 || ram.rammapped < 0 || ram.rampage < 0 || ram.ramalloc < 0 ||
      ram.rampage > INT_MAX / 1024) {
    std::printf("Err parsing %s. Defaulting to Manual RAM allocation.\n", qor::status_file_path());
    ram = QUBRAMSTRUCT{0, 0, 0, 0, 0};
  }
}

uint64_t round_up(uint64_t n, uint64_t page) { return (n + page - 1) / page * page; }

} // namespace

void reset_ram_status() {
  std::lock_guard<std::mutex> g(ram_mutex);
  ram = QUBRAMSTRUCT{-1, 0, 0, 0, 0};
}

size_t library_buffers() {
  std::lock_guard<std::mutex> g(buf_mutex);
  return buffers.size();
}

bool release_library_buffer(QUBSTRUCT* p, uint64_t bus) {
  uint64_t base = 0;
  LibBuffer b{};
  {
    std::lock_guard<std::mutex> g(buf_mutex);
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

} // namespace qor::map

extern "C" QUBRAMSTRUCT* getramstruct(void) {
  std::lock_guard<std::mutex> g(qor::map::ram_mutex);
  if (qor::map::ram.ramalloc < 0) qor::map::read_status();
  return &qor::map::ram;
}

extern "C" int getrampagesize(void) {
  QUBRAMSTRUCT* r = getramstruct();
  return r->ramalloc > 0 && r->rampage > 0 ? r->rampage * 1024 : 4096;
}

namespace qor::map {

// Longest host path of a node a name gives, with its terminating zero.
constexpr size_t kNodePathMax = 64;

void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const char* name) {
  const Node node = node_of_name(name ? name : "");
  if (node_path(node).size() >= kNodePathMax || (name && std::strchr(name, '/'))) {
    std::printf("MOPENMAP: cant open %s\n", node_path(node_of_name(std::string_view(name).substr(0, 40))).c_str());
    return nullptr;
  }
  return openmap(be, phys, bytes, node);
}

void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const Node& node) {
  uint64_t page = uint64_t(getrampagesize());
  int fd = be.open_node(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::printf("MOPENMAP: cant open %s\n", node_path(node).c_str());
    std::perror("mopenmap open");
    return nullptr;
  }
  uint64_t off = phys % page;
  uint64_t len = round_up(bytes + off, page);
  void* m = be.mmap(size_t(len), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(phys - off));
  if (m == MAP_FAILED) {
    std::printf("MOPENMAP: mmap of offset=%llx length=%llx failed\n", (unsigned long long)(phys - off),
                (unsigned long long)len);
    std::perror("MOPENMAP mmap");
    be.close(fd);
    return nullptr;
  }
  if (be.close(fd) != 0) std::perror("MOPENMAP close fd");
  return static_cast<char*>(m) + off;
}

// Unmaps what openmap gave for the same phys and bytes.
void closemap(Backend& be, uint64_t phys, uint64_t bytes, void* pointer) {
  if (pointer == nullptr) return;
  uint64_t page = uint64_t(getrampagesize());
  uint64_t off = phys % page;
  if (be.munmap(static_cast<char*>(pointer) - off, size_t((bytes + off + page - 1) / page * page)) != 0)
    std::perror("MCLOSEMAP munmap");
}

} // namespace qor::map

extern "C" void* qubmopenmap(uint64_t phys, uint64_t bytes, const char* name) {
  return qor::map::openmap(qor::backend(), phys, bytes, name);
}

extern "C" void qubmclosemap(uint64_t phys, uint64_t bytes, void* pointer) {
  qor::map::closemap(qor::backend(), phys, bytes, pointer);
}

extern "C" void qub_unmapcheck(QUBSTRUCT* p, uint32_t physword, uint32_t sizeword) {
  if (!qor::good_magic(p)) {
    qub_badmagic(p);
    return;
  }
  uint64_t lo = phys2long(physword) >> p->hshift;
  uint64_t hi = (phys2long(physword) + phys2long(sizeword)) >> p->hshift;
  for (int ch = 1; ch <= qor::dmac_channels(p); ++ch) {
    int32_t* blk = p->dmac[ch - 1];
    uint64_t haddr = uint32_t(blk[qor::hw::Haddr]);
    if (haddr == 0 || haddr < lo || haddr >= hi) continue;
    if (blk[qor::hw::Stat] != 0) {
      std::printf("Stopping DMA #%d to unmap buffer\n", ch);
      if (qor::up::datapath.stop_channel(p, ch, -9) == -1) {
        std::printf("Could not stop DMA - killing the SHARC/PPC\n");
        int32_t v = int32_t(qor::hw::kMcsrStopProcessors);
        io_ctl(p, qor::hw::kDrvRegWrite, qor::hw::kRegMcsr, &v, 4);
      }
    }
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
  if (size > 0) {
    bytes = phys2long(uint32_t(size));
  } else if (size == 0) {
    bytes = map->bytes;
    size = int32_t(long2phys(bytes));
  } else {
    bytes = uint64_t(-int64_t(size)) * 4096u;
    size = int32_t(long2phys(bytes));
  }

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
    if (mode == -3) qor::map::closemap(be, map->paddr, map->bytes, map->vaddr);
    else qor::map::closemap(be, map->paddr + map->offset, map->winsize, map->vaddr);
    map->vaddr = nullptr;
    return 1;
  case 0:
  case -1:
  case -2: {
    qub_unmapcheck(p, long2phys(map->paddr), long2phys(bytes));
    if (mode != 0 && map->paddr != 0) {
      qor::map::closemap(be, map->paddr, bytes, map->vaddr);
      io_ctl(p, qor::hw::kDrvDmaFree, int32_t(long2phys(map->paddr)), map->vaddr, size);
      std::lock_guard<std::mutex> g(qor::map::buf_mutex);
      qor::map::buffers.erase(map->paddr);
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
    map->vaddr = qor::map::openmap(be, map->paddr, bytes, qor::Node::dma_mem());
    if (map->vaddr == nullptr) {
      io_ctl(p, qor::hw::kDrvDmaFree, int32_t(w), nullptr, size);
      return -1;
    }
    std::lock_guard<std::mutex> g(qor::map::buf_mutex);
    qor::map::buffers[map->paddr] = {bytes, map->vaddr};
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
    map->vaddr = qor::map::openmap(be, map->paddr, bytes, dev);
  } else if (mode == 4) {
    map->vaddr = qor::map::openmap(be, map->paddr + map->offset, map->winsize, dev);
  } else if (mode > 5) {
    map->vaddr = qor::map::openmap(be, map->paddr, bytes, dev);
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
  int r = qub_mapmem(p, &m, size, mode);
  *vaddr = m.vaddr;
  *physword = long2phys(m.paddr);
  return r;
}

namespace {

// The RAM disk's bus address, read through a scratch RAM-disk handle.
bool ramdisk_base(uint64_t& base) { return qor::up::card.ramdisk_base(&base) > 0; }

} // namespace

extern "C" void* qub_mapram(uint64_t offset, uint64_t bytes) {
  uint64_t base = 0;
  if (!ramdisk_base(base)) return nullptr;
  return qor::map::openmap(qor::backend(), base + offset, bytes, qor::Node::ram_disk());
}

extern "C" void qub_unmapram(uint64_t offset, uint64_t bytes, void* pointer) {
  uint64_t base = 0;
  if (!ramdisk_base(base)) return;
  qubmclosemap(base + offset, bytes, pointer);
}
