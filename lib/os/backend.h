// The backend table: the one narrow interface through which the library
// reaches the host. Device nodes, the one ioctl with the driver request
// block, memory mappings, the cross-process semaphore set, terminals (the
// USB JTAG link, external converters) and the driver's status file all go
// through a Backend. Two exist: the system's own calls, and the simulated
// platform (platform/sim), which registers itself with this layer and is
// chosen only by the QORSIM environment setting or installed by a test.
//
// A handle keeps the backend it was opened with (QUBSTRUCT::backend); calls
// that take no handle use the process's default backend.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "hw/driver.h"

struct sembuf;
struct QUBSTRUCT;

namespace qor {

class Clock;

class Backend {
public:
  virtual ~Backend() = default;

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

  // The card lock's semaphore set: semget with the backend's own key
  // (created with nsems members when absent), semop, semctl with an int
  // argument.
  virtual int semget(int nsems) = 0;
  virtual int semop(int semid, sembuf* ops, size_t nops) = 0;
  virtual int semctl(int semid, int semnum, int cmd, int arg) = 0;
  // The card lock's set id: semget(nsems) on first use, kept once it
  // succeeded; -1 with errno while the set cannot be had.
  int lock_set(int nsems);

  // A serial terminal (USB JTAG link, external converter): opened
  // O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC; -1 with errno when absent.
  // The descriptor is read, written and closed with the host's own calls.
  virtual int open_terminal(const char* path) = 0;
  // The text of the driver's status file, or false when it cannot be read.
  virtual bool read_status_file(std::string& text) = 0;

  // The clock this backend runs on (nullptr: the host's).
  virtual Clock* clock() { return nullptr; }

private:
  std::atomic<int> lock_set_{-1};
};

// The default backend. On first use the QORSIM environment setting is read
// once: when set, the simulated platform it describes (which registers
// itself at start-up); otherwise the system.
Backend& backend();
// The backend of a handle: the one it was opened with, or the default.
Backend& backend(const QUBSTRUCT* p);
// Installs a default backend (a test's simulated platform); nullptr
// restores the one chosen at first use. Not safe against calls in flight.
void set_backend(Backend* b);

// The system's implementation (real calls; semaphore key 0x5A7).
Backend& system_backend();

// The simulated platform's constructor from a QORSIM setting, registered by
// the simulated platform itself when the program starts. Without one, a QORSIM setting
// gives a backend without devices (never the system's).
using SimulationFactory = std::unique_ptr<Backend> (*)(std::string_view setting);
void register_simulation(SimulationFactory make);

} // namespace qor
