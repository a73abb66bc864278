/*
 * Carries the library's device, file, terminal and semaphore requests to the host and decides
 * which Backend serves the process. The first call of backend() makes that choice once: without
 * QORSIM the system's calls, with it the registered simulation, or else a backend whose device
 * calls fail with ENODEV. set_backend can replace the default afterwards, while a handle that
 * carries its own backend keeps using it. Nodes and terminals become host paths here, and
 * installation files are opened through open_regular, which refuses whatever is not a regular
 * file.
 */
#include "os/backend.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "os/clock.h"
#include "os/program.h"
#include "qub.h"

namespace qor::os {

// The offset counts bytes and the window is indexed in 32-bit words, so offset 8 reads word 2.
uint32_t Backend::window_read(volatile uint32_t* window, uint32_t offset) { return window[offset / 4]; }

void Backend::window_write(volatile uint32_t* window, uint32_t offset, uint32_t value) { window[offset / 4] = value; }

int Backend::lock_set(int nsems) {
  // Threads racing through the first use may each call semget; with the system's fixed key they
  // get the same id, so either store will do. A failure is not kept, and the next call tries
  // again.
  int id = lock_set_.load(std::memory_order_acquire);
  if (id >= 0) return id;
  id = semget(nsems);
  if (id >= 0) lock_set_.store(id, std::memory_order_release);
  return id;
}

namespace {

// A regular file as a stream to read (see open_regular); nullptr with errno.
std::FILE* read_regular(const std::string& path) {
  const int fd = open_regular(path);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    // fdopen leaves the descriptor open when it fails, so it is closed here, with errno saved
    // because close may change it.
    const int why = errno;
    ::close(fd);
    errno = why;
  }
  return f;
}

} // namespace

// A file the library reads (firmware, key files, table messages) is a
// regular file, opened without waiting: a named pipe would keep the read
// waiting for a writer for ever, the break word unheard.
std::FILE* Backend::open_file(const char* path, const char* mode) {
  // Mode "rb" takes the checked path; "r+", "w" and "a" go straight to fopen.
  if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return read_regular(path);
  return std::fopen(path, mode);
}

std::FILE* Backend::open_net_config(std::string_view name) {
  // The name is one entry of /var/etc: an empty name or one with a slash gives nullptr, with errno
  // left as it was.
  if (name.empty() || name.find('/') != std::string_view::npos) return nullptr;
  return std::fopen(("/var/etc/" + std::string(name)).c_str(), "rb");
}

// ---- the host's names --------------------------------------------------------

namespace {

// Processes share the card lock by using the same key. Programs with different keys would hold
// separate sets and no longer exclude each other.
constexpr key_t kSemKey = 0x5A7;

// The host's device folder and the nodes the cards' driver makes there.
constexpr std::string_view kDevDir = "/dev/";
constexpr std::string_view kCardNode = "zorodo";
constexpr std::string_view kRamDiskNode = "qorram";
constexpr std::string_view kPhysMemNode = "mem";
constexpr std::string_view kDmaMemNode = "pmem";
constexpr std::string_view kUsbLinkTerminal = "ttyACM";
constexpr std::string_view kConverterTerminal = "qortty-";
// The driver's status file.
constexpr const char* kStatusFile = "/proc/driver/zorodo";
// Where the installation lives when QORROOT does not say.
constexpr const char* kDefaultRoot = "/opt/qor";

std::mutex converter_dir_mutex;
// Guarded by converter_dir_mutex; empty stands for the host's device folder.
std::string converter_dir;

std::string dev_path(std::string_view node, int number = -1) {
  std::string p(kDevDir);
  p += node;
  if (number >= 0) p += std::to_string(number);
  return p;
}

// An installation file is a regular file: anything else (a folder, a named
// pipe, a device) is refused as open_regular refuses it.
std::FILE* open_under(const std::string& root, std::string_view name) {
  std::string path = root;
  path += '/';
  path += name;
  return read_regular(path);
}

// True for an empty string too, which lets node_of_name accept the RAM disk's name without a
// number. More than eight digits are refused.
bool all_digits(std::string_view s) {
  if (s.size() > 8) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

} // namespace

std::string node_path(const Node& node) {
  if (!node.path.empty()) return node.path;
  switch (node.kind) {
  case Node::Kind::Card: return dev_path(kCardNode, node.number);
  case Node::Kind::RamDisk: return dev_path(kRamDiskNode, node.number);
  case Node::Kind::PhysMem: return dev_path(kPhysMemNode);
  case Node::Kind::DmaMem: return dev_path(kDmaMemNode);
  case Node::Kind::Named: break;
  }
  // A Named node without a path gives the device folder itself.
  return std::string(kDevDir);
}

// The kind is settled first and the path added after, so node_path returns the name as given:
// "qorram3" is a RamDisk with path "/dev/qorram3", while "qorramx" stays Named. The digits go into
// the path, not into number.
Node node_of_name(std::string_view name) {
  if (name.empty()) return Node::dma_mem();
  Node n;
  if (name == kDmaMemNode) n = Node::dma_mem();
  else if (name == kPhysMemNode) n = Node::phys_mem();
  else if (name.starts_with(kRamDiskNode) && all_digits(name.substr(kRamDiskNode.size()))) n = Node::ram_disk();
  n.path = dev_path(name);
  return n;
}

// Compares all three fields, so two terminals are equivalent as keys of an ordered container just
// when kind, number and name agree.
bool Terminal::operator<(const Terminal& o) const {
  if (kind != o.kind) return kind < o.kind;
  if (number != o.number) return number < o.number;
  return name < o.name;
}

std::string terminal_path(const Terminal& t) {
  switch (t.kind) {
  case Terminal::Kind::UsbLink: return dev_path(kUsbLinkTerminal, t.number);
  case Terminal::Kind::Converter: {
    std::string p;
    {
      std::lock_guard<std::mutex> g(converter_dir_mutex);
      p = converter_dir.empty() ? std::string(kDevDir) : converter_dir;
    }
    // The folder may be set with or without its final slash: "/tmp/x" and alias "mb" give
    // "/tmp/x/qortty-mb". p cannot be empty here, so back() is valid.
    if (p.back() != '/') p.push_back('/');
    p += kConverterTerminal;
    p += t.name;
    return p;
  }
  case Terminal::Kind::Named: break;
  }
  return t.name;
}

void set_converter_dir(std::string dir) {
  std::lock_guard<std::mutex> g(converter_dir_mutex);
  converter_dir = std::move(dir);
}

InstallRoot install_root() {
  bool unset = false;
  std::string root = root_of("QORROOT", unset);
  // root_of hands back a variable set to nothing as an empty string, which counts as the default
  // here. is_default tells how the root was found: QORROOT set to the default path itself still
  // gives false.
  if (root.empty()) return {kDefaultRoot, true};
  return {std::move(root), unset};
}

std::string root_of(const char* var, bool& unset) {
  const char* root = std::getenv(var);
  unset = root == nullptr;
  return unset ? kDefaultRoot : root;
}

const char* status_file_path() { return kStatusFile; }

int open_regular(const std::string& path, struct stat* st) {
  // O_NONBLOCK lets the open of a named pipe return at once. The type is then checked on the
  // descriptor, so the file checked is the file opened, and the flag is taken off again before the
  // caller reads.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat own {};
  if (st == nullptr) st = &own;
  // Holds the reason until after the close, which may change errno. The caller's st may already be
  // filled when the result is -1.
  int why = 0;
  if (::fstat(fd, st) != 0) why = errno;
  else if (S_ISDIR(st->st_mode)) why = EISDIR;
  else if (!S_ISREG(st->st_mode)) why = EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = errno;
  if (why == 0) return fd;
  ::close(fd);
  errno = why;
  return -1;
}

std::FILE* open_set_install_file(std::string_view name) {
  const InstallRoot root = install_root();
  if (root.is_default) {
    errno = ENOENT;
    return nullptr;
  }
  return open_under(root.path, name);
}

// ---- the backends ------------------------------------------------------------

namespace {

class SystemBackend final : public Backend {
public:
  int open_node(const Node& node, int flags) override { return ::open(node_path(node).c_str(), flags); }
  std::string resolve_node_path(const std::string& path) override {
    char target[256];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // readlink adds no terminating zero. A target must be longer than "/dev/" and start with it; a
    // relative link, or one that leads elsewhere, leaves the caller's path as it was.
    if (n > 5) {
      target[n] = 0;
      if (std::string_view(target).starts_with(kDevDir)) return target;
    }
    return path;
  }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* block) override { return ::ioctl(fd, request, block); }
  void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, prot, flags, fd, offset);
  }
  int munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
  // IPC_CREAT opens the set if it exists and creates it otherwise; mode 0666 lets processes of
  // other users work with a set created here.
  int semget(int nsems) override { return ::semget(kSemKey, nsems, IPC_CREAT | 0666); }
  int semop(int semid, sembuf* ops, size_t nops) override { return ::semop(semid, ops, nops); }
  int semctl(int semid, int semnum, int cmd, int arg) override { return ::semctl(semid, semnum, cmd, arg); }
  int open_terminal(const Terminal& t) override {
    // O_NOCTTY keeps the terminal from becoming the process's controlling one, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    return ::open(terminal_path(t).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  std::FILE* open_install_file(std::string_view name) override { return open_under(install_root().path, name); }
  bool read_status_file(std::string& text) override {
    std::FILE* f = std::fopen(kStatusFile, "r");
    if (!f) return false;
    char buf[4096];
    // One read of at most 4096 bytes: longer text is cut there, and an empty file still gives
    // true.
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    text.assign(buf, n);
    return true;
  }
  int run_program(const std::vector<std::string>& argv, uint64_t timeout_us) override {
    return run_host_program(argv, timeout_us);
  }
  int set_system_clock(double seconds_since_1970) override { return set_host_clock(seconds_since_1970); }
};

// What a QORSIM setting gives in a build without the simulated platform:
// no devices at all, so nothing of the real host is touched.
class NoDevices final : public Backend {
public:
  bool loopback_only() const override { return true; }
  int open_node(const Node&, int) override { return fail(); }
  int close(int) override { return fail(); }
  int ioctl(int, unsigned long, void*) override { return fail(); }
  void* mmap(size_t, int, int, int, off_t) override {
    // mmap reports failure with MAP_FAILED, not with nullptr.
    errno = ENODEV;
    return MAP_FAILED;
  }
  int munmap(void*, size_t) override { return fail(); }
  int semget(int) override { return fail(); }
  int semop(int, sembuf*, size_t) override { return fail(); }
  int semctl(int, int, int, int) override { return fail(); }
  int open_terminal(const Terminal&) override { return fail(); }
  bool read_status_file(std::string&) override { return false; }
  std::FILE* open_install_file(std::string_view name) override { return open_set_install_file(name); }

private:
  static int fail() {
    errno = ENODEV;
    return -1;
  }
};

SystemBackend the_system;
NoDevices no_devices;
// current is what backend() hands out and set_backend may change; chosen keeps the result of the
// one-time choice, so set_backend(nullptr) can go back to it. env_backend owns the simulated
// platform.
std::atomic<Backend*> current{nullptr};
std::atomic<Backend*> chosen{nullptr};
std::atomic<SimulationFactory> simulation{nullptr};
std::once_flag choose_once;
std::unique_ptr<Backend> env_backend;

Backend* choose() {
  std::call_once(choose_once, [] {
    const char* setting = std::getenv("QORSIM");
    // An empty QORSIM still counts as set, so it does not lead to the real host.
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
    // The simulation's clock is installed before chosen is stored, so callers of choose() get the
    // backend with its clock in place.
    if (Clock* c = env_backend->clock()) set_clock(c);
    chosen.store(env_backend.get());
  });
  return chosen.load();
}

} // namespace

Backend& system_backend() { return the_system; }

// Has to run before the first choice; a factory registered later is not asked.
void register_simulation(SimulationFactory make) { simulation.store(make); }

Backend& backend() {
  Backend* b = current.load(std::memory_order_acquire);
  if (b) return *b;
  b = choose();
  Backend* expected = nullptr;
  // If set_backend stored a backend in the meantime, the exchange fails and that one stays; the
  // load below then returns it instead of b.
  current.compare_exchange_strong(expected, b);
  return *current.load(std::memory_order_acquire);
}

Backend& backend(const QUBSTRUCT* p) {
  if (p && p->backend) return *static_cast<Backend*>(p->backend);
  return backend();
}

// With nullptr the one-time choice may run here, if nothing has asked for a backend before.
void set_backend(Backend* b) { current.store(b ? b : choose(), std::memory_order_release); }

} // namespace qor::os

namespace qor::os {

namespace {

speed_t speed_of(int baud) {
  switch (baud) {
  case 1200: return B1200;
  case 9600: return B9600;
  case 19200: return B19200;
  case 38400: return B38400;
  case 57600: return B57600;
  case 115200: return B115200;
  // B0 stands for an unsupported rate.
  default: return B0;
  }
}

} // namespace

int Backend::set_serial_raw(int fd, int baud) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return -1;
  ::cfmakeraw(&tio);
  if (baud != 0) {
    speed_t sp = speed_of(baud);
    // Setting B0 would hang up the line, so an unlisted rate fails with EINVAL before the terminal
    // is changed.
    if (sp == B0) {
      errno = EINVAL;
      return -1;
    }
    ::cfsetispeed(&tio, sp);
    ::cfsetospeed(&tio, sp);
  }
  return ::tcsetattr(fd, TCSANOW, &tio);
}

int Backend::set_serial_dtr(int fd, bool raised) {
  // The two requests set or clear just the bits given, so RTS and the other modem lines keep their
  // state.
  int bit = TIOCM_DTR;
  return ::ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bit);
}

bool Backend::is_root() { return ::geteuid() == 0; }

bool Backend::terminal_link(const std::string& path, std::string& target) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // A result that fills the buffer may have been cut short, so it counts as a failure rather than
  // giving a wrong target.
  if (n <= 0 || size_t(n) >= sizeof buf) return false;
  target.assign(buf, size_t(n));
  return true;
}

} // namespace qor::os
