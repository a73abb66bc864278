// The simulated platform: a user-space stand-in for the cards' kernel
// driver, with simulated cards behind it. It is a backend of the library:
// device nodes (a card by device number, the RAM disk, physical memory for
// the register windows, the DMA memory for DMA buffers) backed by real
// descriptors of the process (event descriptors, no host path), every driver
// function of the request block, register
// windows whose accesses reach the card, and a real System V semaphore set
// private to the process (key 0x5A000000 | pid, shared by the process's
// platforms, removed when the last goes or at exit; sets left by processes
// that are gone are removed when a process makes its own).
//
// A test creates a Platform and adds cards; the Platform installs itself as
// the default backend and a VirtualClock as the library's clock until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/backend.h"
#include "os/clock.h"
#include "platform/sim/card.h"
#include "platform/sim/jtag/boardctl.h"

struct QUBSTRUCT;

namespace qor::sim {

class BootSim;
class TunerCores;
struct BusMaster;

struct Options {
  int32_t driver_version = 512;           // word 0 of driver function 0
  uint64_t dma_base = 0x40000000u;        // bus address of the first DMA buffer
  uint64_t dma_limit = 256u << 20;        // largest DMA buffer
  uint64_t ramdisk_base = 0x100000000ull; // bus address of the RAM disk (driver function 11)
};

class Platform final : public os::Backend {
public:
  explicit Platform(Options opt = {}, bool install = true);
  ~Platform() override;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // The platform the QORSIM setting describes (see README, "Simulated
  // cards"); a malformed setting is reported and gives a platform without
  // cards. Neither it nor its clock is installed: backend() selects both.
  static std::unique_ptr<Platform> from_env(std::string_view setting);
  // Parses "<devno>:<kind>[.<revision>]" items separated by commas; kind is
  // a card name (QUB1-QUB9, ZAV4, ZAV2, TOVK3, any case) or "type<n>".
  static bool parse(std::string_view setting, std::vector<std::pair<int, CardDesc>>& out);

  Card& add_card(int devno, const CardDesc& desc);
  // Keeps what the cards keep while powered (keptstate.h) in the file at
  // path: the state it holds is given to the cards now (a card of another
  // type at a device number, no file or an empty one starts powered on),
  // and the cards' state is written there when the platform goes; a link
  // is followed, and the file it names is written. A corrupt file, or a
  // path that is no regular file or cannot be read, is reported, every card
  // starts powered on, and nothing is written there. The QORSIM platform
  // keeps it in the file QORSIMSTATE names.
  void keep_state(std::string path);
  Card* card(int devno);
  os::VirtualClock& virtual_clock() { return clock_; }

  // Trace of driver requests and card commands, oldest first: the latest
  // Trace::kKeep of them.
  std::vector<Event> trace() const { return trace_.all(); }
  std::vector<Event> requests() const;
  std::vector<Event> commands() const;
  // Events the trace let go since it was cleared (0: it holds them all).
  uint64_t dropped_events() const { return trace_.dropped(); }
  void clear_trace() { trace_.clear(); }

  // Descriptors the simulated driver holds open.
  int open_descriptors() const;
  // A card's register window, as an mmap of its BAR0 through physical memory gives it.
  volatile uint32_t* window(int devno);
  // The host memory behind a DMA buffer (physical-address word of any byte of it).
  std::span<uint8_t> dma_memory(uint32_t physword);
  size_t dma_buffers() const;
  // Host memory of a test registered as a DMA buffer: its bus address (the
  // driver's mapped-size check and the card's DMA engine see it).
  uint64_t register_memory(std::span<uint8_t> mem);
  void unregister_memory(uint64_t bus);
  // Exactly len bytes of host memory at bus address bus, or an empty span
  // (for tests: valid until the buffer is freed).
  std::span<uint8_t> host_memory(uint64_t bus, uint64_t len);
  // Gives the RAM disk node bytes of memory at the RAM-disk
  // base (platform/sim/ramdisk.cpp); its windows map that memory.
  std::span<uint8_t> add_ramdisk(size_t bytes);
  int semaphore_set() const { return semid_; }
  // A serial terminal the simulation offers (the USB JTAG link by number, a
  // converter by alias, a terminal named by its path): opening it opens
  // `target` (a test's pseudo-terminal). Terminals not added do not exist.
  void add_terminal(const os::Terminal& t, std::string target);
  // The text of the driver's status file; without one it does not exist.
  void set_status_file(std::string text);

  // Backend.
  int open_node(const qor::os::Node& node, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* block) override;
  void* mmap(size_t length, int prot, int flags, int fd, off_t offset) override;
  int munmap(void* addr, size_t length) override;
  uint32_t window_read(volatile uint32_t* window, uint32_t offset) override;
  void window_write(volatile uint32_t* window, uint32_t offset, uint32_t value) override;
  int semget(int nsems) override;
  int semop(int semid, sembuf* ops, size_t nops) override;
  int semctl(int semid, int semnum, int cmd, int arg) override;
  int open_terminal(const os::Terminal& t) override;
  // Line settings of the simulated terminals: raw mode as the host's; a
  // DTR change is counted and told to the board controller on the line
  // (DTR dropped at 1200 baud is its boot-loader request).
  int set_serial_dtr(int fd, bool raised) override;
  bool is_root() override { return root_; }
  // Whether the simulated user is root (QORSIMROOT=1 in a child's setting).
  void set_root(bool root) { root_ = root; }
  int dtr_changes() const { return dtr_changes_; }
  bool terminal_link(const std::string& path, std::string& target) override;
  // A simulated board controller on a pseudo-terminal, offered as the
  // terminal /dev/ttyACM<n> (and /dev/qortty-<alias>, a link to it, when an
  // alias is given), polled on every move of the virtual clock. Null when no
  // pseudo-terminal can be had.
  BoardController* add_board_controller(int n, const std::string& alias = {});
  bool read_status_file(std::string& text) override;
  // Installation files under the root QORROOT sets, never the host's own.
  std::FILE* open_install_file(std::string_view name) override;
  // The host's network configuration files: "var/etc/<name>" under that root.
  std::FILE* open_net_config(std::string_view name) override;
  os::Clock* clock() override { return &clock_; }
  // Sockets only on loopback (and groups on its interface).
  bool loopback_only() const override { return true; }
  // The batched socket calls (net/sockets.cpp): each is counted with the
  // datagrams it moved and the most one call moved, receives that found
  // nothing apart; while sends are stalled every send answers EAGAIN (a
  // socket that cannot keep up). Polls of a socket with a time-out (the
  // waits for real) are counted too.
  struct SocketBatches {
    uint64_t send_calls = 0, sent = 0, most_sent = 0;
    uint64_t recv_calls = 0, received = 0, most_received = 0;
    uint64_t empty_receives = 0;
    uint64_t waits = 0;
  };
  SocketBatches socket_batches() const;
  void stall_sends(bool stalled);
  long sock_sendmsg(int fd, const msghdr& m, int flags) override;
  int sock_sendmmsg(int fd, mmsghdr* v, unsigned n, int flags) override;
  int sock_recvmmsg(int fd, mmsghdr* v, unsigned n, int flags) override;
  int sock_poll(int fd, short events, int timeout_ms) override;

  // Host programs: never run. Each request is recorded (its vector, and the
  // virtual time and wall clock then) and answered as the test chose: an
  // exit status, "cannot start" (-1, ENOENT) or "never ends" (killed at the
  // bound, which passes in virtual time: -1, ETIMEDOUT).
  enum class ProgramAnswer { Status, CannotStart, NeverEnds };
  struct ProgramRun {
    std::vector<std::string> argv;
    uint64_t us;
    double wall;
  };
  void answer_programs(ProgramAnswer a, int status = 0);
  std::vector<ProgramRun> programs() const;
  int run_program(const std::vector<std::string>& argv, uint64_t timeout_us) override;
  // The host clock: never set. Setting it moves the virtual wall clock (each
  // setting recorded), or fails with EPERM while refused.
  void refuse_clock(bool refuse);
  std::vector<double> clock_settings() const;
  int set_system_clock(double seconds_since_1970) override;

private:
  enum class NodeKind { Card, Ram, Mem, Pmem };
  struct OpenNode {
    NodeKind kind;
    int devno;
  };
  // A driver buffer: a fresh private mapping, which the system hands out
  // zeroed (page by page as the card or the host first touches it).
  struct Unmap {
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  struct Buffer {
    uint64_t bus;
    std::unique_ptr<uint8_t, Unmap> owner;
    std::span<uint8_t> mem;
    // A buffer of `bytes` zeroed bytes at `bus`; no memory when the system
    // has none.
    static Buffer zeroed(uint64_t bus, size_t bytes);
  };
  struct CardSlot {
    std::unique_ptr<Card> card;
    std::unique_ptr<std::array<uint32_t, Card::kWindowBytes / 4>> window;
  };
  int driver(const OpenNode& node, hw::DriverBlock& b);
  Card* card_of_window(volatile uint32_t* window);
  Buffer* buffer_at(uint64_t bus);
  std::span<uint8_t> external_at(uint64_t bus);
  std::span<uint8_t> memory_at(uint64_t bus, uint64_t len); // m_ held
  // The bus address a new buffer of size bytes (whole pages) takes: the
  // lowest free range from the DMA base, as the driver reuses what was
  // freed (m_ held).
  uint64_t free_bus(uint64_t size) const;

  Options opt_;
  bool installed_;
  pid_t creator_;
  int semid_ = -1;
  os::VirtualClock clock_;
  Trace trace_;
  mutable std::mutex m_;
  std::map<int, CardSlot> cards_;
  std::map<int, OpenNode> nodes_;
  std::map<uint64_t, Buffer> buffers_;
  std::map<uint64_t, std::span<uint8_t>> external_;
  std::array<int32_t, 8> ram_health_{};
  std::map<os::Terminal, std::string> terminals_;
  bool root_ = false;
  std::string program_log_;                  // where a child run writes the vectors it asked for
  std::string passthrough_log_;              // where a child run writes its pass-through driver calls
  std::map<std::string, std::string> links_; // terminal links: path to target
  struct Controller {
    // The card behind the controller (made first, gone last), and its boot.
    std::unique_ptr<Card> card;
    std::shared_ptr<BootSim> boot;
    std::unique_ptr<BoardController> ctl;
    std::unique_ptr<os::VirtualClock::Timer> poller;
    int slave = -1; // the raw slave end kept open
  };
  std::vector<Controller> controllers_;
  // A QORSIM item naming a board controller, and the card behind it
  // ("acm<n>[=alias][:<card>][!fault]...").
  bool add_controller_item(std::string_view item);
  // Fits a card of desc (with its main FPGA) behind controller n, its
  // binary frames answered by a USB JTAG controller that drives it.
  void fit_card_behind(Controller& c, int n, CardDesc desc);
  int dtr_changes_ = 0;
  std::optional<std::string> status_file_;
  // The boot behaviour of the cards the QORSIM setting made.
  std::vector<std::shared_ptr<BootSim>> boots_;
  // The bus masters of the setting's cards (the bus throughput test).
  std::vector<std::shared_ptr<BusMaster>> bus_masters_;
  // The tuner cores of the setting's cards that carry them ("+TFDD").
  std::vector<std::shared_ptr<TunerCores>> tuner_cores_;
  // The file of the cards' kept state (empty: not kept).
  std::string state_path_;
  // Host programs asked for, and the host clock (program.cpp).
  std::vector<ProgramRun> programs_;
  ProgramAnswer program_answer_ = ProgramAnswer::Status;
  int program_status_ = 0;
  bool clock_refused_ = false;
  std::vector<double> clock_settings_;
  void save_state();
  // The batched socket calls (net/sockets.cpp).
  struct BatchCounts {
    std::atomic<uint64_t> send_calls{0}, sent{0}, most_sent{0};
    std::atomic<uint64_t> recv_calls{0}, received{0}, most_received{0};
    std::atomic<uint64_t> empty_receives{0}, waits{0};
  };
  BatchCounts batches_;
  std::atomic<bool> sends_stalled_{false};
};

} // namespace qor::sim
