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
//
// Nodes, terminals and installation files are asked for by what they are (a
// card node by device number, the RAM disk, physical memory, a terminal by
// kind, a file by its name under the installation root): only the system
// backend knows the host's paths and the installation root. node_path and
// terminal_path give the host path of a node or terminal, the text messages
// name them by.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "hw/drvfunc.h"

struct sembuf;
struct QUBSTRUCT;
struct sockaddr_in;
struct msghdr;
struct mmsghdr;

namespace qor::os {

class Clock;

// A node of the host's device folder, named by what it is.
struct Node {
  enum class Kind {
    Card,    // a card, by device number
    RamDisk, // the RAM disk (number -1: the unnumbered node)
    PhysMem, // physical memory (the cards' register windows)
    DmaMem,  // the driver's DMA memory
    Named,   // a node only its name says (a map record's)
  };
  Kind kind = Kind::Named;
  int number = -1;
  // The host path when the caller named the node (a configuration's card
  // path, a map record's node name): the system opens it instead of its own
  // path for the node; the simulated platform goes by kind and number.
  std::string path;

  static Node card(int devno) { return {Kind::Card, devno, {}}; }
  static Node ram_disk(int number = -1) { return {Kind::RamDisk, number, {}}; }
  static Node phys_mem() { return {Kind::PhysMem, -1, {}}; }
  static Node dma_mem() { return {Kind::DmaMem, -1, {}}; }
};

// The host path of a node (its own path when the caller named it).
std::string node_path(const Node& node);
// The node a map record or a caller names in the device folder: empty or
// "pmem" the DMA memory, "mem" physical memory, "qorram" with or without a
// number the RAM disk, anything else a node only its name says. The node
// keeps the name's host path.
Node node_of_name(std::string_view name);

// A serial terminal, named by what it is.
struct Terminal {
  enum class Kind {
    UsbLink,   // the USB JTAG link, by number
    Converter, // an external converter, by its alias
    Named,     // a terminal the caller named by its host path
  };
  Kind kind = Kind::Named;
  int number = -1;
  std::string name; // Converter: the alias; Named: the host path

  static Terminal usb_link(int number) { return {Kind::UsbLink, number, {}}; }
  static Terminal converter(std::string alias) { return {Kind::Converter, -1, std::move(alias)}; }
  static Terminal named(std::string path) { return {Kind::Named, -1, std::move(path)}; }
  bool operator<(const Terminal& o) const;
};

// The host path of a terminal.
std::string terminal_path(const Terminal& t);
// The folder of the converters' terminals (empty: the host's device folder).
void set_converter_dir(std::string dir);

// The installation root: QORROOT, or the host's default root when QORROOT is
// unset or empty (is_default then). Path text for names and messages: the
// files under it are opened through a backend (open_install_file).
struct InstallRoot {
  std::string path;
  bool is_default = false;
};
InstallRoot install_root();
// The root a root variable names (QORROOT, or a core family's <prefix>ROOT):
// its value as it is, or the host's default root when it is unset (unset
// is then true).
std::string root_of(const char* var, bool& unset);
// The installation file `name` under the root QORROOT sets, never under the
// host's default root (nullptr with ENOENT then): what a backend standing in
// for the host serves.
std::FILE* open_set_install_file(std::string_view name);

// A regular file opened for reading without waiting (a named pipe would wait
// for a writer for ever), following links as the system does: its
// descriptor, in blocking mode, or -1 with errno (EISDIR for a folder,
// EINVAL for anything else that is no regular file). `st` receives the
// file's status when given.
int open_regular(const std::string& path, struct stat* st = nullptr);

// The text of the driver's status file's path, for messages.
const char* status_file_path();

class Backend {
public:
  virtual ~Backend() = default;

  // Device nodes. The results and errno follow the system calls.
  virtual int open_node(const Node& node, int flags) = 0;
  // The path a caller named a card node by, with a link into the host's
  // device folder followed (the system); others give it back as it is.
  virtual std::string resolve_node_path(const std::string& path) { return path; }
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
  virtual int open_terminal(const Terminal& t) = 0;
  // The target of a terminal's symbolic link (a converter's or controller's
  // alias, such as "/dev/qortty-mb"): true with target filled, false when
  // path is no readable link.
  virtual bool terminal_link(const std::string& path, std::string& target);
  // A terminal's line settings: raw mode at a baud rate (0: keep the rate),
  // and the DTR line raised or dropped. 0, or -1 with errno. The system sets
  // the host's line; the others accept them for their own terminals.
  virtual int set_serial_raw(int fd, int baud);
  virtual int set_serial_dtr(int fd, bool raised);
  // Whether the run has the host's administrator rights (the system: the
  // effective user is root; the simulation: as its description says).
  virtual bool is_root();
  // The text of the driver's status file, or false when it cannot be read.
  virtual bool read_status_file(std::string& text) = 0;

  // The installation file `name` (a path under the root, such as
  // "cfg/global_flags.cfg") opened for reading as fopen's mode "rb" does;
  // nullptr with errno when it cannot be had. The system's files are under
  // install_root(); the simulated platform's only under a root QORROOT sets,
  // never under the host's own installation.
  virtual std::FILE* open_install_file(std::string_view name) = 0;
  // A file the caller named by its path (the run's own data), opened as
  // fopen does: the host's file under every backend.
  virtual std::FILE* open_file(const char* path, const char* mode);
  // The host's network configuration file `name` (the static ARP table
  // "arptbl", the port settings "network.conf") opened for reading: the
  // system's in /var/etc; the simulated platform's under the root QORROOT
  // sets ("var/etc/<name>"), never the host's.
  virtual std::FILE* open_net_config(std::string_view name);

  // The clock this backend runs on (nullptr: the host's).
  virtual Clock* clock() { return nullptr; }

  // Runs the program argv[0] (an absolute path: no search) with the argument
  // vector argv as it stands, never through a shell, inheriting no
  // descriptor but 0-2; after timeout_us it is killed. Its exit status, or
  // -1 (errno set) when it could not start, was killed or died of a signal.
  // Only the system runs host programs; the others refuse (ENOSYS).
  virtual int run_program(const std::vector<std::string>& argv, uint64_t timeout_us);
  // Sets the host's wall clock to seconds since 1970-01-01: 0, or -1 with
  // errno. Only the system sets the host's clock; the others refuse (ENOSYS).
  virtual int set_system_clock(double seconds_since_1970);

  // IPv4 sockets: the host's (lib/os/sockets.cpp). Results and errno follow
  // the system calls; descriptors are close-on-exec. A backend that keeps to
  // loopback (the simulated platform, and a QORSIM setting without one) lets
  // through only addresses in 127.0.0.0/8 and multicast groups, whose
  // traffic it keeps on the loopback interface; anything else fails with
  // EACCES, and host names resolve only as "localhost" or this machine's
  // name (127.0.0.1), without asking the network.
  virtual bool loopback_only() const { return false; }
  virtual int sock_open(int type); // SOCK_DGRAM or SOCK_STREAM
  virtual int sock_bind(int fd, const sockaddr_in& local);
  // nullptr dissolves the association (an unspecified address family).
  virtual int sock_connect(int fd, const sockaddr_in* peer);
  virtual int sock_setopt(int fd, int level, int name, const void* value, unsigned len);
  virtual int sock_getopt(int fd, int level, int name, void* value, unsigned* len);
  virtual int sock_blocking(int fd, bool blocking);
  virtual long sock_sendmsg(int fd, const msghdr& m, int flags);
  virtual int sock_sendmmsg(int fd, mmsghdr* v, unsigned n, int flags);
  virtual long sock_recvmsg(int fd, msghdr& m, int flags);
  virtual int sock_recvmmsg(int fd, mmsghdr* v, unsigned n, int flags);
  // Waits up to timeout_ms real milliseconds for the events (poll's);
  // > 0 when they came.
  virtual int sock_poll(int fd, short events, int timeout_ms);
  virtual int sock_close(int fd);
  // An IPv4 address (first octet in the low byte) of a host name or dotted
  // quad; false when it does not resolve.
  virtual bool resolve_ipv4(const char* host, uint32_t& ip);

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

} // namespace qor::os
