// A simulated card: its PCI configuration space, the bridge registers as the
// host sees them (MCSR, mailboxes, heartbeat, both FIFOs), word-addressed
// card memory, the I/O controller registers and the controller's card
// commands. Later behaviour (DMA engine, JTAG chains, node buffers, module
// memory ...) plugs in through set_command() and the card's stores. Each
// command number has one owner: a second handler for a number is refused.
//
// Thread-safe: every public member takes the card's mutex.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "os/clock.h"
#include "platform/sim/jtag/jtagsim.h"

namespace qor::sim {

// A plug-in I/O module in a module site: its FPGA, which answers on the
// site's JTAG chain when it has an IDCODE.
// A module run through a command module may have its chips simulated
// (iom/<family>/): the model fitted to the site's window.
enum class ModuleModel { None, Quenta, D2awg, D2rf, Gps };

struct ModuleFit {
  JtagDevice fpga{}; // idcode 0: nothing answers on the site's chain
  bool soft = false; // a module with its own soft processor (iom/modsim.h)
  ModuleModel model = ModuleModel::None;
  int revision = 0; // the module's revision, for a model that has one (Gps)
};

// A processor module in a PM site: its type code (0: none); its FPGA, on
// the site's chain of the type's family (what the JTAG select of the site's
// port reaches when the handle has that type); the two words of its port
// signature read through that select (| 0x80, | 0x84); and the type code
// whose chain carries its bus node after detection (0: no bus node).
struct PmFit {
  int type = 0;
  JtagDevice fpga{};      // idcode 0: nothing answers on the chain
  uint32_t length = 0;    // | 0x80: length and version word
  uint32_t signature = 0; // | 0x84: four signature characters, first in the low byte
  int bus_type = 0;
  bool gc4016 = false; // eight GC4016 tuner chips at the module's select (tunerchip.h)

  PmFit() = default;
  PmFit(int type, JtagDevice fpga, uint32_t length = 0, uint32_t signature = 0, int bus_type = 0);
  // A module whose FPGA answers idcode on the chain of type family, with
  // that family's instruction length (Intel-family codes when intel), and
  // whose bus node sits on the chain of bus_type.
  PmFit(uint32_t idcode, int family, int bus_type, bool intel = false);
};

// A core of the card as its channels name it: the processor module (0 the
// card's main FPGA), the core window (1-4) and, for a bank of a multi-core
// window, the bank (0-15; -1 the whole window).
struct CoreAt {
  int pm = 0;
  int core = 1;
  int bank = -1;
  auto operator<=>(const CoreAt&) const = default;
};

// Two cores wired to each other: while core `from` runs, what an output
// channel sends it comes out of core `to`, on the input channel `to` feeds.
struct CoreFeed {
  CoreAt from, to;
};

// What is fitted: the card type (high nibble of the PCI revision byte) and
// revision, the bus codes of MCSR bits 12-15, the card memory bases, the
// modules and processor modules per site, and what else is on the card's
// JTAG chains, and the IOC load signature in card memory. The card answers
// from it.
struct CardDesc {
  int type = 5;
  int revision = 0;
  bool pcie = false;
  uint8_t bus_code = 0;               // MCSR bits 12-15
  uint32_t cbase = 0x20000;           // card memory base 1 (word address)
  uint32_t cbase2 = 0x400000;         // card memory base 2
  uint64_t bar0 = 0;                  // bus address of the register window; 0: the platform picks one
  unsigned fifo_words = 1024;         // depth of each FIFO
  std::array<ModuleFit, 2> modules{}; // module sites 1 and 2
  std::array<PmFit, 4> pms{};         // PM sites 1-4
  JtagFit chains;                     // further chain devices (the main FPGA ...) and node buffers
  std::vector<CoreFeed> core_feeds;   // cores that hand an output channel's data to an input channel
  // The IOC load signature the card's memory holds at base 1 | 0x79FE, as
  // the controller left it after loading its IOC (all zero: none there).
  std::array<char, 4> ioc_sig{};
  // Series-5 family-8 cards: the main FPGA's design name as the I/O
  // controller's port gives it (8 characters; empty: not given) and the
  // network engine's port count in the engine word (0x5A70 | count at
  // register 0x98; -1: no engine word), with the QSFP engine behind it.
  std::array<char, 8> design{};
  int niop = -1;
  // Series-5 cards: the main FPGA carries TFDD tuner cores in its core
  // windows 1 and 2 (QORSIM "+TFDD"; the platform fits them).
  bool tfdd_cores = false;

  // A PCI card: 66 MHz sets MCSR bit 14, a 64-bit bus bit 15.
  static CardDesc pci(int type, int revision = 0, bool mhz66 = true, bool wide = false);
  // A PCIe card of types 6-9 with the link generation and lane count coded
  // the way the library decodes them.
  static CardDesc pcie_card(int type, int revision, int gen, int lanes);
  // The usual description of a card type: PCIe x4 gen 2 for types 6-9,
  // PCI 66 MHz 64-bit otherwise; series-4 bases for types 4 and 10.
  static CardDesc of_type(int type, int revision = 0);
};

// Injected faults.
struct Faults {
  bool silent = false;          // controller stopped: no answers, heartbeat frozen
  bool reset_request = false;   // IMB4 reads 0x88888888 and commands go unanswered
  uint32_t mcsr_set = 0;        // MCSR bits stuck at 1
  uint32_t mcsr_clear = 0;      // MCSR bits stuck at 0
  uint64_t answer_delay_us = 0; // answers posted this long after the command (the driver gives up)
  uint32_t stuck_reg = 0;       // a bridge register (byte offset; 0 none) with stuck bits:
  uint32_t stuck_high = 0;      //   these read 1
  uint32_t stuck_low = 0;       //   these read 0
};

// One entry of the platform's trace.
struct Event {
  enum Kind { Request, Command } kind = Request;
  int devno = -1; // -1 for the RAM-disk node
  // Request: a driver request as it arrived and the status it got.
  int32_t function = 0;
  int32_t offset = 0;
  int32_t bytes = 0;
  int32_t status = 0;
  // Command: the five mailbox words, and the answer posted in IMB1.
  std::array<uint32_t, 5> cmd{};
  bool answered = false;
  uint32_t answer = 0;
};

// The latest events (a long poll would otherwise grow it without end), and
// a count of the older ones it let go, so a test can tell that what it
// reads is not the whole story. The events sit in one ring that grows to
// the kept count and is then written over from its oldest entry: once full,
// recording an event allocates nothing (every driver request and card
// command records one).
class Trace {
public:
  static constexpr size_t kKeep = 1 << 16;
  explicit Trace(size_t keep = kKeep) : keep_(keep ? keep : 1) {}
  void add(const Event& e);
  std::vector<Event> all() const;
  // Events dropped from the front since the trace was made or cleared.
  uint64_t dropped() const;
  void clear();

private:
  mutable std::mutex m_;
  size_t keep_;
  uint64_t dropped_ = 0;
  std::vector<Event> ring_; // grows to keep_ entries
  size_t oldest_ = 0;       // the oldest entry's index once the ring is full
};

class DmaEngine;
class TcCircuit;
class CardJtag;
struct IomSim;

class Card {
public:
  using Command = std::array<uint32_t, 5>; // function, address, data, length, check
  // A command handler: the answer, or nothing when the card posts none.
  using Handler = std::function<std::optional<uint32_t>(Card&, const Command&)>;

  static constexpr uint32_t kWindowBytes = 8192;

  // The card lives on the clock's time (nullptr: time stands still at 0).
  Card(int devno, const CardDesc& desc, Trace* trace, os::VirtualClock* clock = nullptr);
  ~Card();

  int devno() const { return devno_; }
  const CardDesc& desc() const { return desc_; }

  // The host's view: register space (byte offsets) and configuration space.
  uint32_t reg_read(uint32_t off);
  void reg_write(uint32_t off, uint32_t value);
  uint32_t cfg_read(uint32_t off);
  // Byte register writes (driver function 7).
  void byte_write(uint32_t off, uint8_t value);
  // A card command as the driver gives it through the mailbox registers
  // (the check word in IMB1, then OMB4 to OMB1): the answer the card posted
  // at once, or nothing.
  std::optional<uint32_t> mailbox_command(const Command& k);
  // Occupancy of the FIFOs, for the driver's draining.
  bool to_host_empty();
  bool from_host_full();

  // The card's time: the clock's, read without moving it. The heartbeat
  // counts its milliseconds while the controller runs.
  uint64_t now() const { return clock_ ? clock_->time_us() : 0; }
  os::VirtualClock* clock() const { return clock_; }

  // Behaviour of later subsystems: installs the handler of a command
  // number. A number that already has one (or an empty handler) is refused
  // with a message on standard error, and false.
  bool set_command(uint32_t function, Handler h);
  // Removes a command's handler (a part of the card that goes away).
  void remove_command(uint32_t function);
  bool has_command(uint32_t function);
  // The staging position that card command 19 reports in place of the DMA
  // engine's, while it gives one (the time-code source's capture). One
  // source at a time: a second is refused like a second handler.
  using StagingSource = std::function<std::optional<uint32_t>()>;
  bool set_staging_source(StagingSource s);
  void remove_staging_source();
  // The card's JTAG chains and node message buffers (jtagcard.h).
  CardJtag& jtag() { return *chains_; }
  std::shared_ptr<CardJtag> jtag_ptr() { return chains_; }
  // Called after each host FIFO word moved (a block transfer's sink or source).
  void set_fifo_hook(std::function<void(Card&)> h);
  // A bridge register whose reads and writes a later part of the card serves
  // (the I/O controller's byte port ...): the handler gets write = false and
  // gives the value read, or write = true with the value written. One owner
  // per register, like a command.
  using RegisterPort = std::function<uint32_t(Card&, bool write, uint32_t value)>;
  bool set_register_port(uint32_t off, RegisterPort port);
  void remove_register_port(uint32_t off);
  // Called after the FIFO hook, for a reader of host FIFO words that the
  // block transfer left (a module taking a burst). One reader.
  bool set_fifo_reader(std::function<void(Card&)> h);
  // Watchers of I/O controller register writes (card command 14).
  void add_ioc_watch(std::function<void(Card&, uint32_t reg, uint32_t value)> w);
  // Further readers of host FIFO words, called after the hook and the
  // reader (the DSP taking its boot kernel ...), and watchers of MCSR writes
  // (called with the value written, after the card took it).
  void add_fifo_watch(std::function<void(Card&)> w);
  void add_mcsr_watch(std::function<void(Card&, uint32_t value)> w);
  // The card side's own changes of the writable MCSR bits (0-11): set, then
  // clear (the bus master's busy bit ...).
  void set_mcsr_bits(uint32_t set, uint32_t clear);
  // Posts a word in IMB1 and raises its flag (MCSR bit 20), as the card's
  // own code does when it speaks first.
  void post_mailbox(uint32_t value);
  // The controller's code gate, asked at every MCSR write with the value
  // written: false keeps the controller from answering (and its heartbeat
  // still) until a later write gets true. One gate, like a command.
  using CodeGate = std::function<bool(Card&, uint32_t mcsr)>;
  bool set_code_gate(CodeGate gate);
  // Windows of the card's word space that a later part serves in place of
  // card memory (the cores of the main FPGA, the tuner cores behind its core
  // windows): card commands 1 and 2 ask each port with the word address as
  // sent (and, for a write, the value and its mask) and take the first
  // answer; without one the word is card memory.
  using WordPort = std::function<std::optional<uint32_t>(uint32_t word, bool write, uint32_t value, uint32_t mask)>;
  void add_word_port(WordPort port);
  std::optional<uint32_t> word_port(uint32_t word, bool write, uint32_t value, uint32_t mask);

  // Test access (no side effects on the bridge state). A word stored with
  // set_mem is seen by the DMA engine on the clock's next move.
  uint32_t mem(uint32_t addr);
  void set_mem(uint32_t addr, uint32_t value);
  uint32_t ioc(uint32_t reg);
  void set_ioc(uint32_t reg, uint32_t value);
  uint32_t jtag_window(uint32_t addr);
  void set_jtag_window(uint32_t addr, uint32_t value);
  uint32_t peek(uint32_t off);             // register value without read side effects
  void poke(uint32_t off, uint32_t value); // plain register store (identity words, 0xE4 ...)
  uint32_t heartbeat();
  void push_to_host(std::span<const uint32_t> words);
  std::vector<uint32_t> take_from_host();
  std::vector<uint8_t> byte_port();
  void set_faults(const Faults& f);
  Faults faults();
  // Health record kept for the driver (driver functions 12 and 13).
  std::array<int32_t, 8> health();
  void store_health(std::span<const int32_t> words);

  // Posts answer word n (0-2: IMB1-IMB3) without raising the answer flag.
  void set_mailbox_word(int n, uint32_t value);
  // The card's DMA engine (dmaengine.h).
  DmaEngine& dma_engine() { return *engine_; }
  // The card's time-code capture circuit (timecode.h).
  TcCircuit& time_code() { return *tc_; }
  // The card's I/O modules as the module framework reaches them (iom/modsim.h).
  IomSim& modules() { return *iom_; }
  std::shared_ptr<IomSim> modules_ptr() { return iom_; }

  // Holds the card across several accesses.
  std::recursive_mutex& mutex() { return m_; }

  // MCSR 4 loops the FIFO back: host words (and words a series card's
  // controller writes to its FIFO address) return to the host.
  bool fifo_loopback();

private:
  friend class DmaEngine;
  // A word stored by the DMA engine itself (it does not wake the engine).
  void store(uint32_t addr, uint32_t value);
  // Brings the heartbeat up to the present; called before the controller's
  // running state changes and before the heartbeat is read.
  void catch_up();
  void post_delayed(uint64_t now);
  bool running() const;
  uint32_t mcsr() const;
  void run_command();
  uint32_t& word(uint32_t addr);
  uint32_t read_now(uint32_t off);
  void mcsr_mode(uint32_t value);

  std::recursive_mutex m_;
  int devno_;
  CardDesc desc_;
  Trace* trace_;
  os::VirtualClock* clock_;
  std::array<uint8_t, 4096> cfg_{};
  std::array<uint32_t, kWindowBytes / 4> regs_{}; // plain registers
  uint32_t mcsr_ = 0;                             // writable bits 0-11
  uint32_t mbox_full_ = 0;                        // bits 16-23
  uint32_t check_ = 0;                            // check word written at 0x70
  std::array<uint32_t, 4> omb_{};
  std::array<uint32_t, 4> imb_{};
  uint32_t hb_ = 0x00010000;
  uint64_t last_ms_ = 0;
  std::optional<std::pair<uint64_t, uint32_t>> pending_;  // due time, answer
  std::unique_ptr<os::VirtualClock::Timer> answer_timer_; // posts pending_
  std::deque<uint32_t> to_host_, from_host_;
  std::unordered_map<uint32_t, std::unique_ptr<std::array<uint32_t, 1024>>> pages_;
  std::unordered_map<uint32_t, uint32_t> ioc_, jtag_;
  std::vector<uint8_t> byte_port_;
  std::unordered_map<uint32_t, Handler> handlers_;
  StagingSource staging_;
  std::shared_ptr<CardJtag> chains_;
  std::function<void(Card&)> fifo_hook_;
  std::unordered_map<uint32_t, RegisterPort> reg_ports_;
  std::function<void(Card&)> fifo_reader_;
  std::vector<std::function<void(Card&, uint32_t, uint32_t)>> ioc_watch_;
  std::vector<std::function<void(Card&)>> fifo_watch_;
  std::vector<std::function<void(Card&, uint32_t)>> mcsr_watch_;
  Faults faults_;
  std::array<int32_t, 8> health_{};
  std::shared_ptr<IomSim> iom_;
  std::shared_ptr<TcCircuit> tc_;
  CodeGate code_gate_;
  std::vector<WordPort> word_ports_;
  bool gated_ = false;
  bool loop_ = false;                 // FIFO loop-back (MCSR 4)
  std::optional<uint32_t> pin_latch_; // OMB4 as latched by MCSR 77 (205 clears it)
  std::unique_ptr<DmaEngine> engine_; // last: stopped before the rest goes
};

} // namespace qor::sim
