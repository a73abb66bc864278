/*
 * Routes device and semaphore calls to whichever implementation one atomic pointer names. The
 * first call to seam() fills that pointer from a choice made once from the environment, and
 * set_seam replaces it later; both advance a generation counter, so state cached under an earlier
 * seam can be recognised as stale. The system implementation forwards its calls straight to the
 * operating system, and the base class's register accessors work directly on mapped memory.
 */
#include "device/seam.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include "platform/sim/platform.h"

namespace qor {

// The offset is in bytes and the index in 32-bit words: 0x10 reads word 4, and so does 0x13, since
// the division rounds down.
uint32_t Seam::window_read(volatile uint32_t* window, uint32_t offset) { return window[offset / 4]; }

void Seam::window_write(volatile uint32_t* window, uint32_t offset, uint32_t value) { window[offset / 4] = value; }

namespace {

constexpr key_t kSemKey = 0x5A7;

class SystemSeam final : public Seam {
public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* block) override { return ::ioctl(fd, request, block); }
  void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
  int semget(int nsems) override { return ::semget(kSemKey, nsems, IPC_CREAT | 0666); }
  int semop(int semid, sembuf* ops, size_t nops) override { return ::semop(semid, ops, nops); }
  int semctl(int semid, int semnum, int cmd, int arg) override { return ::semctl(semid, semnum, cmd, arg); }
};

SystemSeam the_system;
std::atomic<Seam*> current{nullptr};
std::atomic<Seam*> chosen{nullptr};
std::atomic<uint64_t> generation{0};
std::once_flag choose_once;
std::unique_ptr<sim::Platform> env_platform;

Seam* choose() {
  std::call_once(choose_once, [] {
    const char* setting = std::getenv("QORSIM");
    if (setting) {
      env_platform = sim::Platform::from_env(setting);
      // The library clock is switched before the platform is published, so a caller that gets this
      // seam already waits on simulated time.
      set_clock(&env_platform->clock());
      chosen.store(env_platform.get());
    } else {
      chosen.store(&the_system);
    }
  });
  return chosen.load();
}

} // namespace

Seam& system_seam() { return the_system; }

Seam& seam() {
  Seam* s = current.load(std::memory_order_acquire);
  if (s) return *s;
  s = choose();
  Seam* expected = nullptr;
  // Threads may race here. Only the winner counts an installation; a loser drops its own pointer
  // and the reload returns what is installed.
  if (current.compare_exchange_strong(expected, s)) generation.fetch_add(1);
  return *current.load(std::memory_order_acquire);
}

void set_seam(Seam* s) {
  // The pointer is stored before the count rises, so a reader that sees the new generation also
  // sees the new seam.
  current.store(s ? s : choose(), std::memory_order_release);
  generation.fetch_add(1);
}

uint64_t seam_generation() { return generation.load(std::memory_order_acquire); }

} // namespace qor
