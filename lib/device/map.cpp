// Host memory mapping through a device node: RAM-disk windows, physical
// memory and the register window, and the mapping under the driver DMA
// buffers of the channel layer (chan/hostbuf.h).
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
#include "device/transport.h"
#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/drvfunc.h"
#include "hw/memory.h"
#include "os/backend.h"

namespace qor::device::map {
namespace {

// Guards ram. getramstruct does its lazy first read and reset_ram_status puts the unread mark back
// under this lock.
std::mutex ram_mutex;
// A negative ramalloc means the status file has not been read yet. read_status leaves 0 or more
// there even when it fails, so a failed read is not repeated until reset_ram_status.
QUBRAMSTRUCT ram{-1, 0, 0, 0, 0};

// The caller holds ram_mutex. On failure ramalloc becomes 0, which makes getrampagesize fall back
// to 4096.
void read_status() {
  std::string text;
  if (!qor::backend().read_status_file(text)) {
    std::printf("Err opening %s. Defaulting to Manual RAM allocation.\n", qor::status_file_path());
    ram.ramalloc = 0;
    return;
  }
  // Blanks and line ends in the format match whitespace of differing length in the file, but the
  // labels must agree in text and order.
  int n = std::sscanf(
      text.c_str(), "RamStart  : %d Mby\nRamDisk   : %d Mby\nRamMapped : %d Mby\nRamPage   : %d Kby\nRamAlloc  : %d\n",
      &ram.ramstart, &ram.ramdisk, &ram.rammapped, &ram.rampage, &ram.ramalloc);
  // Sizes are never negative, and the page size in bytes is an int.
  if (n != 5 || ram.ramstart < 0 || ram.ramdisk < 0 || ram.rammapped < 0 || ram.rampage < 0 || ram.ramalloc < 0 ||
      ram.rampage > INT_MAX / 1024) {
    std::printf("Err parsing %s. Defaulting to Manual RAM allocation.\n", qor::status_file_path());
    // A scan that stopped early may already have stored some fields, so the whole record is
    // cleared.
    ram = QUBRAMSTRUCT{0, 0, 0, 0, 0};
  }
}

// Works for a page size that is not a power of two. With a page of 4096, 5000 becomes 8192 and
// 4096 stays 4096. The sum must not wrap, which openmap checks before calling.
uint64_t round_up(uint64_t n, uint64_t page) { return (n + page - 1) / page * page; }

} // namespace

void reset_ram_status() {
  std::lock_guard<std::mutex> g(ram_mutex);
  ram = QUBRAMSTRUCT{-1, 0, 0, 0, 0};
}

} // namespace qor::device::map

extern "C" QUBRAMSTRUCT* getramstruct(void) {
  std::lock_guard<std::mutex> g(qor::device::map::ram_mutex);
  if (qor::device::map::ram.ramalloc < 0) qor::device::map::read_status();
  return &qor::device::map::ram;
}

extern "C" int getrampagesize(void) {
  QUBRAMSTRUCT* r = getramstruct();
  // A rampage of 64 gives 65536 bytes. The product fits an int because read_status refuses larger
  // values.
  return r->ramalloc > 0 && r->rampage > 0 ? r->rampage * 1024 : 4096;
}

namespace qor::device::map {

// Longest host path of a node a name gives, with its terminating zero.
constexpr size_t kNodePathMax = 64;

void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const char* name) {
  const Node node = node_of_name(name ? name : "");
  // The path may have at most 63 characters, and a name with a slash is refused before a node is
  // opened.
  if (node_path(node).size() >= kNodePathMax || (name && std::strchr(name, '/'))) {
    std::printf("MOPENMAP: cant open %s\n", node_path(node_of_name(std::string_view(name).substr(0, 40))).c_str());
    return nullptr;
  }
  return openmap(be, phys, bytes, node);
}

// mmap needs an offset on a page boundary, so the mapping starts at the page holding phys and the
// result points into it. With 4096-byte pages, phys 0x12345678 and 0x1000 bytes, off is 0x678, the
// mapping starts at 0x12345000 and is 0x2000 long.
void* openmap(Backend& be, uint64_t phys, uint64_t bytes, const Node& node) {
  uint64_t page = uint64_t(getrampagesize());
  // A length whose whole pages would pass 2^64 is refused: rounded up, it
  // would wrap round to a small mapping that the caller takes for `bytes`.
  if (bytes > UINT64_MAX - (phys % page) - (page - 1)) {
    std::printf("MOPENMAP: length=%llx too large to map\n", (unsigned long long)bytes);
    return nullptr;
  }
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
  // The mapping stays valid after its descriptor is closed, so a failing close is reported but
  // does not fail the call.
  if (be.close(fd) != 0) std::perror("MOPENMAP close fd");
  return static_cast<char*>(m) + off;
}

// Unmaps what openmap gave for the same phys and bytes.
void closemap(Backend& be, uint64_t phys, uint64_t bytes, void* pointer) {
  if (pointer == nullptr) return;
  // Repeats the arithmetic of openmap to get back from the caller's pointer to the page start and
  // the full length. The page size must be the one in force when the mapping was made.
  uint64_t page = uint64_t(getrampagesize());
  uint64_t off = phys % page;
  if (be.munmap(static_cast<char*>(pointer) - off, size_t((bytes + off + page - 1) / page * page)) != 0)
    std::perror("MCLOSEMAP munmap");
}

} // namespace qor::device::map

extern "C" void* qubmopenmap(uint64_t phys, uint64_t bytes, const char* name) {
  return qor::device::map::openmap(qor::backend(), phys, bytes, name);
}

extern "C" void qubmclosemap(uint64_t phys, uint64_t bytes, void* pointer) {
  qor::device::map::closemap(qor::backend(), phys, bytes, pointer);
}

namespace qor::device::map {

bool ramdisk_base(uint64_t& base) {
  hw::DriverBlock b{hw::kDrvRamdiskBase, 0, nullptr, 0, 0};
  const int rc = ramdisk_request(b);
  if (rc == -2) {
    std::perror("QORRAM Open");
    return false;
  }
  if (rc != 0) {
    std::perror("PERROR");
    b.status = 0;
  }
  // The status is a packed address word, not a plain address. For example 0x08000001 has its low
  // bit set, so it is shifted left by 5 and masked to 0x100000000.
  base = phys2long(uint32_t(b.status));
  return true;
}

} // namespace qor::device::map

// offset counts from the start of the RAM disk. The driver is asked for the base on each call, as
// no copy is kept here.
extern "C" void* qub_mapram(uint64_t offset, uint64_t bytes) {
  uint64_t base = 0;
  if (!qor::device::map::ramdisk_base(base)) return nullptr;
  return qor::device::map::openmap(qor::backend(), base + offset, bytes, qor::Node::ram_disk());
}

extern "C" void qub_unmapram(uint64_t offset, uint64_t bytes, void* pointer) {
  uint64_t base = 0;
  if (!qor::device::map::ramdisk_base(base)) return;
  // closemap takes just the position inside the page from the address, so offset and bytes must be
  // those given to qub_mapram.
  qubmclosemap(base + offset, bytes, pointer);
}

extern "C" int qub_ramdisk_base(uint64_t* base) {
  if (base == nullptr) return 0;
  return qor::device::map::ramdisk_base(*base) ? 1 : 0;
}
