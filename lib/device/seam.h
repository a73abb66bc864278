// The device seam: the one narrow interface through which the library
// reaches the cards' kernel driver (device nodes, the one ioctl with the
// driver request block, memory mappings) and the cross-process semaphore
// set. Two implementations: the system's own calls, and the simulated
// platform (platform/sim), chosen only by the QORSIM environment setting or
// installed by a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct sembuf;

namespace qor {

// The ioctl request number of the driver request block.
inline constexpr unsigned long kDriverRequest = 0x80186601ul;

// The driver request block as the driver reads it (24 bytes). The card
// handle carries the same fields, contiguous, from `function` on.
struct DriverBlock {
  int32_t function;
  int32_t offset;
  void* buffaddr;
  int32_t bytes;
  int32_t status;
};
static_assert(sizeof(DriverBlock) == 24, "driver request block is 24 bytes");

class Seam {
public:
  virtual ~Seam() = default;

  // Device nodes. The results and errno follow the system calls.
  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* block) = 0;
  virtual void* mmap(size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* addr, size_t length) = 0;

  // Word access to a mapped register window (byte offset into the window).
  // The system reads and writes the mapped memory; the simulation routes
  // the access to the card behind the window.
  virtual uint32_t window_read(volatile uint32_t* window, uint32_t offset);
  virtual void window_write(volatile uint32_t* window, uint32_t offset, uint32_t value);

  // The card lock's semaphore set: semget with the seam's own key (created
  // with nsems members when absent), semop, semctl with an int argument.
  virtual int semget(int nsems) = 0;
  virtual int semop(int semid, sembuf* ops, size_t nops) = 0;
  virtual int semctl(int semid, int semnum, int cmd, int arg) = 0;
};

// The seam in use. On first use the QORSIM environment setting is read once:
// when set, the simulated platform it describes; otherwise the system.
Seam& seam();
// Installs a seam (a test's simulated platform); nullptr restores the one
// chosen at first use. Not safe against calls in flight.
void set_seam(Seam* s);
// Counts installations, so that state cached per seam (the semaphore set
// id) can tell that the seam changed.
uint64_t seam_generation();

// The system's implementation (real calls; semaphore key 0x5A7).
Seam& system_seam();

} // namespace qor
