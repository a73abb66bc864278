#include "os/backend.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <termios.h>
#include <unistd.h>

#include "os/clock.h"
#include "qub.h"

namespace qor {

uint32_t Backend::window_read(volatile uint32_t* window, uint32_t offset) { return window[offset / 4]; }

void Backend::window_write(volatile uint32_t* window, uint32_t offset, uint32_t value) { window[offset / 4] = value; }

int Backend::lock_set(int nsems) {
  int id = lock_set_.load(std::memory_order_acquire);
  if (id >= 0) return id;
  id = semget(nsems);
  if (id >= 0) lock_set_.store(id, std::memory_order_release);
  return id;
}

namespace {

constexpr key_t kSemKey = 0x5A7;

class SystemBackend final : public Backend {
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
  int open_terminal(const char* path) override { return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
  bool read_status_file(std::string& text) override {
    std::FILE* f = std::fopen(hw::kStatusFile, "r");
    if (!f) return false;
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    text.assign(buf, n);
    return true;
  }
};

// What a QORSIM setting gives in a build without the simulated platform:
// no devices at all, so nothing of the real host is touched.
class NoDevices final : public Backend {
public:
  int open(const char*, int) override { return fail(); }
  int close(int) override { return fail(); }
  int ioctl(int, unsigned long, void*) override { return fail(); }
  void* mmap(size_t, int, int, int, off_t) override {
    errno = ENODEV;
    return MAP_FAILED;
  }
  int munmap(void*, size_t) override { return fail(); }
  int semget(int) override { return fail(); }
  int semop(int, sembuf*, size_t) override { return fail(); }
  int semctl(int, int, int, int) override { return fail(); }
  int open_terminal(const char*) override { return fail(); }
  bool read_status_file(std::string&) override { return false; }

private:
  static int fail() {
    errno = ENODEV;
    return -1;
  }
};

SystemBackend the_system;
NoDevices no_devices;
std::atomic<Backend*> current{nullptr};
std::atomic<Backend*> chosen{nullptr};
std::atomic<SimulationFactory> simulation{nullptr};
std::once_flag choose_once;
std::unique_ptr<Backend> env_backend;

Backend* choose() {
  std::call_once(choose_once, [] {
    const char* setting = std::getenv("QORSIM");
    if (!setting) {
      chosen.store(&the_system);
      return;
    }
    if (SimulationFactory make = simulation.load()) env_backend = make(setting);
    if (!env_backend) {
      std::printf("Err: QORSIM is set but this build has no simulated platform: no cards\n");
      chosen.store(&no_devices);
      return;
    }
    if (Clock* c = env_backend->clock()) set_clock(c);
    chosen.store(env_backend.get());
  });
  return chosen.load();
}

} // namespace

Backend& system_backend() { return the_system; }

void register_simulation(SimulationFactory make) { simulation.store(make); }

Backend& backend() {
  Backend* b = current.load(std::memory_order_acquire);
  if (b) return *b;
  b = choose();
  Backend* expected = nullptr;
  current.compare_exchange_strong(expected, b);
  return *current.load(std::memory_order_acquire);
}

Backend& backend(const QUBSTRUCT* p) {
  if (p && p->backend) return *static_cast<Backend*>(p->backend);
  return backend();
}

void set_backend(Backend* b) {
  current.store(b ? b : choose(), std::memory_order_release);
}

} // namespace qor
