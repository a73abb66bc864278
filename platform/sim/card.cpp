/*
 * Models one card as the host sees it. A host register access goes through reg_read or reg_write,
 * which either serve it from the card's own state or pass it to an installed port. A write to OMB1
 * starts a card command from the mailbox words already stored, so the other words and the check
 * word must come first. The command's handler is found by number, and its answer goes to IMB1 at
 * once or after an injected delay. The DMA engine and the other card parts attach themselves in
 * the constructor, and hooks and watchers call back into the card while its recursive mutex is
 * held.
 */
#include "platform/sim/card.h"

#include "hw/boot_hw.h"
#include "hw/bridge.h"
#include "hw/keys_hw.h"
#include "hw/selftest_hw.h"
#include "platform/sim/dma/dma.h"
#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/ports.h"
#include "platform/sim/timecode.h"

#include <cstdio>
#include <cstring>

namespace qor::sim {

namespace {

namespace hw = qor::hw;

// Bridge register offsets.
constexpr uint32_t kFifo = hw::kRegFifo, kMcsr = hw::kRegMcsr, kBytePort = hw::kRegIocByte;
constexpr uint32_t kOmb1 = hw::kRegOmb1, kImb1 = hw::kRegImb1, kImb4 = hw::kRegImb4;

constexpr uint32_t kReqReset = hw::kHeartbeatWantsReset;

// Capability offsets of the configuration space.
constexpr uint32_t kCapPm = 0x40, kCapMsi = 0x50, kCapPcie = 0x60;

} // namespace

// The two flags land in MCSR bits 14 and 15 once mcsr() shifts bus_code up by 12: 66 MHz with a
// 64-bit bus gives 0xC, read as 0xC000.
CardDesc CardDesc::pci(int type, int revision, bool mhz66, bool wide) {
  CardDesc d;
  d.type = type;
  d.revision = revision;
  d.pcie = false;
  d.bus_code = uint8_t((mhz66 ? 0x4 : 0) | (wide ? 0x8 : 0));
  if (type == 4 || type == 10) {
    d.cbase = 0x40000;
    d.cbase2 = 0x800000;
  }
  return d;
}

// Speed goes in bits 0-1 and width in bits 2-3, with a code table for type 9 and another for the
// rest. Gen 2 x4 gives 1 | 1 << 2 = 5 on type 9, but 2 | 2 << 2 = 10 on type 8. A lane count
// between two steps takes the lower one. The constructor decodes these codes again, so both places
// must change together.
CardDesc CardDesc::pcie_card(int type, int revision, int gen, int lanes) {
  CardDesc d;
  d.type = type;
  d.revision = revision;
  d.pcie = true;
  unsigned speed = 0, width = 0;
  if (type == 9) {
    speed = gen >= 4 ? 3 : gen == 3 ? 2 : gen == 2 ? 1 : 0;
    width = lanes >= 16 ? 3 : lanes >= 8 ? 2 : lanes >= 4 ? 1 : 0;
  } else {
    speed = gen >= 3 ? 3 : gen == 2 ? 2 : 0;
    width = lanes >= 8 ? 3 : lanes >= 4 ? 2 : lanes >= 2 ? 1 : 0;
  }
  d.bus_code = uint8_t(speed | (width << 2));
  return d;
}

PmFit::PmFit(int type_, JtagDevice fpga_, uint32_t length_, uint32_t signature_, int bus_type_)
    : type(type_), fpga(std::move(fpga_)), length(length_), signature(signature_), bus_type(bus_type_) {}

PmFit::PmFit(uint32_t idcode, int family, int bus_type_, bool intel) : type(family), bus_type(bus_type_) {
  fpga.idcode = idcode;
  fpga.intel = intel;
  fpga.irlen = family == 2 ? 14 : 10; // the instruction length of the family's JTAG class
}

CardDesc CardDesc::of_type(int type, int revision) {
  if (type >= 6 && type <= 9) return pcie_card(type, revision, 2, 4);
  return pci(type, revision, true, true);
}

void Trace::add(const Event& e) {
  std::lock_guard lk(m_);
  if (ring_.size() < keep_) {
    // The whole ring at the first event: grown by doubling, every step
    // copied the events into fresh pages.
    if (ring_.capacity() == 0) ring_.reserve(keep_);
    // oldest_ stays 0 while the ring fills, so all() needs no separate case for a ring that is not
    // yet full.
    ring_.push_back(e);
    return;
  }
  // With keep_ 4, the fifth event overwrites slot 0, moves oldest_ to 1 and makes dropped_ 1.
  ring_[oldest_] = e;
  oldest_ = oldest_ + 1 == keep_ ? 0 : oldest_ + 1;
  ++dropped_;
}

uint64_t Trace::dropped() const {
  std::lock_guard lk(m_);
  return dropped_;
}

// Puts the ring back in order of arrival. With keep_ 4 and six events the slots hold 5, 6, 3, 4
// and oldest_ is 2, so the copy runs 3, 4 and then 5, 6.
std::vector<Event> Trace::all() const {
  std::lock_guard lk(m_);
  std::vector<Event> out;
  out.reserve(ring_.size());
  const auto from = ring_.begin() + std::ptrdiff_t(oldest_);
  out.insert(out.end(), from, ring_.end());
  out.insert(out.end(), ring_.begin(), from);
  return out;
}

void Trace::clear() {
  std::lock_guard lk(m_);
  // Clearing a vector keeps its capacity, so the next add() does not reserve again.
  ring_.clear();
  oldest_ = 0;
  dropped_ = 0;
}

Card::Card(int devno, const CardDesc& desc, Trace* trace, os::VirtualClock* clock)
    : devno_(devno), desc_(desc), trace_(trace), clock_(clock) {
  // Without a clock there is no timer, and now() stays 0.
  if (clock_)
    answer_timer_ = std::make_unique<os::VirtualClock::Timer>(*clock_, [this](uint64_t now) { post_delayed(now); });
  // Each card number gets its own 1 MiB step: card 2 sits at 0xF0200000.
  if (desc_.bar0 == 0) desc_.bar0 = 0xF0000000u + uint64_t(devno) * 0x100000u;
  auto put = [this](uint32_t off, uint32_t w) { std::memcpy(&cfg_[off], &w, 4); };
  // Header: made-up vendor and device identity, capability list present,
  // class "signal processing controller", the revision byte, BAR0.
  put(0x00, (uint32_t(0x0100 + desc_.type) << 16) | 0x5A70u);
  put(0x04, 0x00100006u);
  // The type is the high nibble of the revision byte and the revision the low one: type 5 revision
  // 1 reads 0x51.
  put(0x08, 0x11800000u | uint32_t(((desc_.type & 15) << 4) | (desc_.revision & 15)));
  // The low four bits of a memory BAR are flags, not address, so they are kept clear.
  put(0x10, uint32_t(desc_.bar0) & ~0xFu);
  put(0x2C, 0x00015A70u);
  put(0x34, kCapPm);
  put(0x3C, 0x0000010Bu);
  // Each capability starts with its ID in the low byte and the offset of the next one in the
  // second byte. The chain runs from power management to MSI and, on a PCIe card, on to the PCIe
  // capability; a next offset of 0 ends it.
  put(kCapPm, (kCapMsi << 8) | 0x01u | 0x00030000u);
  put(kCapPm + 4, 0x00000008u);
  put(kCapMsi, ((desc_.pcie ? kCapPcie : 0u) << 8) | 0x05u | 0x00800000u);
  if (desc_.pcie) {
    // Undoes the coding of pcie_card. For type 8, code 10 splits into speed 2 and width 2, which
    // gives gen 2 and 1 * 4 = 4 lanes.
    unsigned speed = desc_.bus_code & 3, wcode = (desc_.bus_code >> 2) & 3;
    unsigned gen, lanes;
    if (desc_.type == 9) {
      gen = speed + 1;
      lanes = wcode == 3 ? 16 : wcode == 2 ? 8 : wcode == 1 ? 4 : 1;
    } else {
      gen = speed == 3 ? 3 : speed == 2 ? 2 : 1;
      lanes = (wcode & 1 ? 2 : 1) * (wcode & 2 ? 4 : 1);
    }
    put(kCapPcie, 0x00020000u | 0x10u);                       // version 2, last capability
    put(kCapPcie + 4, 0x00008FC2u);                           // device capabilities
    put(kCapPcie + 8, 0x00102950u | uint32_t(devno & 7));     // device control / status
    // Gen 2 x4 gives 0x42 here. The next word repeats it in its upper half, the link status, as
    // 0x00420040.
    put(kCapPcie + 12, (lanes << 4) | gen);                   // link capabilities
    put(kCapPcie + 16, ((lanes << 4 | gen) << 16) | 0x0040u); // link control / status
  }
  regs_[0xE4 / 4] = 0x5A700000u;
  if (desc_.ioc_sig != std::array<char, 4>{}) {
    uint32_t sig = 0;
    std::memcpy(&sig, desc_.ioc_sig.data(), 4); // first character in the low byte
    word(desc_.cbase | hw::kIocTypeWord) = sig;
  }
  // Commands of the controller that every card has (the card memory's
  // masked write and read, commands 1 and 2, are dma.cpp's).
  set_command(3, [](Card& c, const Command& k) -> std::optional<uint32_t> {
    uint32_t& w = c.word(k[1]);
    // Only the bits set in the mask k[3] change: 0xFFFF with data 0xA5 and mask 0xFF becomes
    // 0xFFA5. The answer is the whole new word.
    w = (w & ~k[3]) | (k[2] & k[3]);
    return w;
  });
  set_command(14, [](Card& c, const Command& k) -> std::optional<uint32_t> {
    // Stored before the watchers run, so a watcher that reads the register back gets the new
    // value.
    c.ioc_[k[1]] = k[2];
    for (auto& w : c.ioc_watch_) w(c, k[1], k[2]);
    return k[2];
  });
  set_command(15, [](Card& c, const Command& k) -> std::optional<uint32_t> {
    // Looked up with find, so that reading a register never written answers 0 without creating an
    // entry.
    auto it = c.ioc_.find(k[1]);
    return it == c.ioc_.end() ? 0u : it->second;
  });
  // Card command 19 {block}: a channel's status and staging position, as
  // the DMA engine has them; the time-code source, when fitted, may report
  // the staging position of its capture instead.
  set_command(19, [](Card& c, const Command& k) -> std::optional<uint32_t> {
    // The upper half of the engine's answer is kept and only the low 16 bits are replaced:
    // 0x00031000 with a source position of 0x0240 answers 0x00030240.
    uint32_t answer = c.engine_->position(k[1]);
    if (c.staging_)
      if (std::optional<uint32_t> at = c.staging_()) answer = (answer & 0xFFFF0000u) | (*at & 0xFFFFu);
    return answer;
  });
  install_dma(*this);
  install_ports(*this);
  chains_ = install_jtag(*this);
  fit_described(*this);
  iom_ = install_modules(*this);
  tc_ = install_timecode(*this);
  // Made after the other parts, so engine_ is null while they install themselves. This is why
  // set_mem, set_faults and run_command test it first.
  engine_ = std::make_unique<DmaEngine>(*this);
}

// Defined here because destroying engine_ needs the complete DmaEngine type, which the header only
// declares.
Card::~Card() = default;

void Card::set_mailbox_word(int n, uint32_t value) {
  std::lock_guard lk(m_);
  // An index outside 0-2 is ignored. IMB4 has no word to set, as its reads give the heartbeat.
  if (n >= 0 && n < 3) imb_[size_t(n)] = value;
}

void Card::set_fifo_hook(std::function<void(Card&)> h) {
  // The new hook replaces the old one without a check, and an empty function removes it.
  std::lock_guard lk(m_);
  fifo_hook_ = std::move(h);
}

bool Card::set_fifo_reader(std::function<void(Card&)> h) {
  std::lock_guard lk(m_);
  // An empty function is accepted at any time and frees the place, so changing readers takes two
  // calls.
  if (fifo_reader_ && h) {
    std::fprintf(stderr, "sim: a second FIFO reader refused\n");
    return false;
  }
  fifo_reader_ = std::move(h);
  return true;
}

// Watchers cannot be taken off again, so whatever one captures must live as long as it can be
// called. The callers walk the list itself, not a copy, so a watcher must not add another of its
// kind from inside its call.
void Card::add_ioc_watch(std::function<void(Card&, uint32_t, uint32_t)> w) {
  std::lock_guard lk(m_);
  ioc_watch_.push_back(std::move(w));
}

void Card::add_fifo_watch(std::function<void(Card&)> w) {
  std::lock_guard lk(m_);
  fifo_watch_.push_back(std::move(w));
}

void Card::add_word_port(WordPort port) {
  std::lock_guard lk(m_);
  word_ports_.push_back(std::move(port));
}

// Asks the ports in the order they were added, on a copy of the list, after this function's own
// hold on the mutex has ended. An answer of 0 counts as an answer; only an empty optional passes
// the word on to the next port.
std::optional<uint32_t> Card::word_port(uint32_t word, bool write, uint32_t value, uint32_t mask) {
  std::vector<WordPort> ports;
  {
    std::lock_guard lk(m_);
    ports = word_ports_;
  }
  for (auto& p : ports)
    if (auto v = p(word, write, value, mask)) return v;
  return std::nullopt;
}

void Card::add_mcsr_watch(std::function<void(Card&, uint32_t)> w) {
  std::lock_guard lk(m_);
  mcsr_watch_.push_back(std::move(w));
}

// A bit in both masks ends up clear. Unlike a host write to MCSR, this runs neither the code gate,
// the test modes nor the watchers. The heartbeat is brought up to date first because bit 0 decides
// whether it counts.
void Card::set_mcsr_bits(uint32_t set, uint32_t clear) {
  std::lock_guard lk(m_);
  catch_up();
  mcsr_ = ((mcsr_ | set) & ~clear) & 0xFFFu;
}

void Card::post_mailbox(uint32_t value) {
  std::lock_guard lk(m_);
  imb_[0] = value;
  mbox_full_ |= hw::kMcsrImb1Full;
}

// The card decodes 28 bits of word address; bit 28 of a masked write's
// address (the host's marker of the masked form) lands on the same word.
uint32_t& Card::word(uint32_t addr) {
  // Memory is made of 1024-word pages, created zeroed at first touch, even by a read. Address
  // 0x20405 is word 5 of page 0x81, and 0x10020405 is the same word. Pages are held by pointer, so
  // a returned reference stays good when the map grows.
  addr &= 0x0FFFFFFFu;
  auto& page = pages_[addr >> 10];
  if (!page) page = std::make_unique<std::array<uint32_t, 1024>>();
  return (*page)[addr & 1023];
}

// Decides both whether commands are answered and whether the heartbeat counts. Anything that
// changes one of these inputs must call catch_up() first, or the time already passed is counted
// under the new state.
bool Card::running() const { return !(mcsr_ & 1) && !gated_ && !faults_.silent && !faults_.reset_request; }

uint32_t Card::mcsr() const {
  // For a depth of 1024 the marks are 128 and 896: 0 words give flags 8, 128 give 0, 129 give 4,
  // 896 give 6 and 1024 give 7.
  const unsigned depth = desc_.fifo_words, low = depth / 8, high = depth - depth / 8;
  auto fifo_bits = [&](size_t n) {
    uint32_t b = 0;
    if (n >= depth) b |= 1;
    if (n >= high) b |= 2;
    if (n > low) b |= 4;
    if (n == 0) b |= 8;
    return b;
  };
  uint32_t v = (mcsr_ & 0xFFFu) | (uint32_t(desc_.bus_code & 15) << 12) | mbox_full_;
  v |= fifo_bits(from_host_.size()) << 24;
  v |= fifo_bits(to_host_.size()) << 28;
  // Stuck bits are applied last and override the real state; a bit in both masks reads 0.
  return (v | faults_.mcsr_set) & ~faults_.mcsr_clear;
}

uint32_t Card::cfg_read(uint32_t off) {
  std::lock_guard lk(m_);
  off &= 0xFFCu;
  uint32_t w;
  std::memcpy(&w, &cfg_[off], 4);
  return w;
}

uint32_t Card::reg_read(uint32_t off) {
  std::lock_guard lk(m_);
  // Aligns the offset to a word and folds it into the window, which works because the window size
  // is a power of two: 0x2038 becomes 0x38.
  off &= kWindowBytes - 4;
  const uint32_t v = read_now(off);
  // The stuck bits change only the value returned. The read has already had its effects, such as
  // taking a FIFO word or clearing a mailbox flag.
  if (faults_.stuck_reg != 0 && off == faults_.stuck_reg) return (v | faults_.stuck_high) & ~faults_.stuck_low;
  return v;
}

uint32_t Card::read_now(uint32_t off) {
  // Tested before the ports, so a port registered below the FIFO offset is not asked.
  if (off < kFifo) return cfg_read(off); // the configuration header
  if (auto it = reg_ports_.find(off); it != reg_ports_.end()) return it->second(*this, false, 0);
  switch (off) {
  case kFifo: {
    // An empty FIFO reads 0 and does not call the hook, since no word moved.
    if (to_host_.empty()) return 0;
    uint32_t w = to_host_.front();
    to_host_.pop_front();
    // Called after the word is gone, so the hook can refill the space it left.
    if (fifo_hook_) fifo_hook_(*this);
    return w;
  }
  case kMcsr: return mcsr();
  case hw::kRegOmb1:
  case hw::kRegOmb2:
  case hw::kRegOmb3:
  case hw::kRegOmb4: return omb_[(off - kOmb1) / 4];
  case hw::kRegImb1:
  case hw::kRegImb2:
  case hw::kRegImb3: {
    unsigned n = (off - kImb1) / 4;
    // Reading IMB1-IMB3 clears its full flag, bits 20-22. peek() gives the same word and leaves
    // the flag up.
    mbox_full_ &= ~(1u << (20 + n));
    return imb_[n];
  }
  case kImb4:
    if (faults_.reset_request) return kReqReset;
    catch_up();
    return hb_;
  default: return regs_[off / 4];
  }
}

void Card::reg_write(uint32_t off, uint32_t value) {
  std::lock_guard lk(m_);
  off &= kWindowBytes - 4;
  if (off < kFifo) {
    // The configuration header is read-only here, but for the latency
    // timer that PLAT's second byte sets.
    if (off == uint32_t(hw::kRegPlat)) cfg_[off + 1] = uint8_t(value >> hw::kPciLatencyShift);
    return;
  }
  if (auto it = reg_ports_.find(off); it != reg_ports_.end()) {
    it->second(*this, true, value);
    return;
  }
  switch (off) {
  case kFifo:
    // A word written to a full FIFO is dropped, though the hook, reader and watchers still run.
    // They run in this order, and each sees only what the ones before it left.
    if (from_host_.size() < desc_.fifo_words) from_host_.push_back(value);
    if (fifo_hook_) fifo_hook_(*this);
    if (fifo_reader_) fifo_reader_(*this);
    for (auto& w : fifo_watch_) w(*this);
    // In loop-back the words nobody took come back to the host.
    while (loop_ && !from_host_.empty() && to_host_.size() < desc_.fifo_words) {
      // When the host side fills up, the remaining words wait here until a later FIFO write moves
      // them on.
      to_host_.push_back(from_host_.front());
      from_host_.pop_front();
    }
    return;
  case kMcsr:
    // Credits the time up to now under the old MCSR value, before bit 0 or the gate can stop or
    // start the controller.
    catch_up();
    mcsr_ = value & 0xFFFu;
    if (code_gate_) gated_ = !code_gate_(*this, value);
    // Gets the value as written, not the 12 bits kept in mcsr_, because the test modes match the
    // whole word.
    mcsr_mode(value);
    for (auto& w : mcsr_watch_) w(*this, value);
    return;
  case kBytePort: byte_port_.push_back(uint8_t(value)); return;
  case hw::kRegOmb1:
  case hw::kRegOmb2:
  case hw::kRegOmb3:
  case hw::kRegOmb4: {
    unsigned n = (off - kOmb1) / 4;
    omb_[n] = value;
    mbox_full_ |= 1u << (16 + n);
    // Only OMB1 starts a command; the other three words just wait in omb_.
    if (n == 0) run_command();
    return;
  }
  case kImb1:
    // The check word of a command, which the controller's answer replaces.
    check_ = value;
    // The full flag is not raised, since the host's own check word is not an answer.
    imb_[0] = value;
    return;
  case hw::kRegImb2: imb_[1] = value; return;
  default: regs_[off / 4] = value; return;
  }
}

// The MCSR's test modes: FIFO loop-back, and the pin loop-back's latch of
// OMB4 (taken, cleared, and driven back into OMB4).
void Card::mcsr_mode(uint32_t value) {
  const bool loop = value == hw::kMcsrFifoLoop;
  // Both FIFOs are emptied on entry so that words from before the test do not come back in it. Any
  // other MCSR value ends the loop-back.
  if (loop) {
    to_host_.clear();
    from_host_.clear();
  }
  loop_ = loop;
  // Clearing sets the latch to 0 rather than emptying it, so a restore after a clear drives 0 into
  // OMB4. With 0x1234 latched and no clear, the restore brings 0x1234 back. A restore empties the
  // latch, so a second one in a row changes nothing.
  if (value == hw::kMcsrPinLatch) pin_latch_ = omb_[3];
  else if (value == hw::kMcsrPinClear) pin_latch_ = 0;
  else if (value == hw::kMcsrPinRestore && pin_latch_) {
    omb_[3] = *pin_latch_;
    pin_latch_.reset();
  }
}

bool Card::fifo_loopback() {
  std::lock_guard lk(m_);
  return loop_;
}

void Card::byte_write(uint32_t off, uint8_t value) {
  std::lock_guard lk(m_);
  // A write to any of the four bytes of the port's word counts as a write to the port.
  if ((off & ~3u) == kBytePort) byte_port_.push_back(value);
  else regs_[(off & (kWindowBytes - 4)) / 4] = value;
}

bool Card::to_host_empty() {
  std::lock_guard lk(m_);
  return to_host_.empty();
}

bool Card::from_host_full() {
  std::lock_guard lk(m_);
  return from_host_.size() >= desc_.fifo_words;
}

// Runs a command only if the controller is running and the XOR of the first four words equals the
// check word: function 15, address 0x10 and two zeros need 0x1F. If that fails, or no handler or
// answer is found, the answer flag is not raised and the trace shows the command unanswered.
void Card::run_command() {
  Command c{omb_[0], omb_[1], omb_[2], omb_[3], check_};
  mbox_full_ &= ~0x000F0000u; // the controller took the command
  Event e;
  e.kind = Event::Command;
  e.devno = devno_;
  e.cmd = c;
  if (running() && (c[0] ^ c[1] ^ c[2] ^ c[3]) == c[4]) {
    auto it = handlers_.find(c[0]);
    if (it != handlers_.end()) {
      if (auto answer = it->second(*this, c)) {
        e.answered = true;
        e.answer = *answer;
        if (faults_.answer_delay_us > 0) {
          // A command at 5000 us with a delay of 2000 is due at 7000. There is room for one
          // waiting answer, so a later command's answer replaces it. The trace already counts the
          // command as answered.
          pending_.emplace(now() + faults_.answer_delay_us, *answer);
          if (answer_timer_) answer_timer_->at(pending_->first);
        } else {
          imb_[0] = *answer;
          mbox_full_ |= hw::kMcsrImb1Full;
        }
      }
    }
  }
  if (trace_) trace_->add(e);
  // The DMA engine sees what the command changed at once (a ToDo written,
  // a block queued), at the card's present time.
  if (engine_ && !engine_->realtime()) engine_->step(now());
}

// Holds the mutex over the whole exchange so that no other thread's mailbox writes mix with these
// words. An answer held back by the delay fault gives nothing here.
std::optional<uint32_t> Card::mailbox_command(const Command& k) {
  std::lock_guard lk(m_);
  reg_write(hw::kRegImb1, k[4]); // the check word
  reg_write(hw::kRegOmb4, k[3]);
  reg_write(hw::kRegOmb3, k[2]);
  reg_write(hw::kRegOmb2, k[1]);
  reg_write(hw::kRegOmb1, k[0]); // the function word, last
  if (!(peek(hw::kRegMcsr) & hw::kMcsrImb1Full)) return std::nullopt;
  // A real read rather than a peek, so the flag is down again for the next command.
  return reg_read(hw::kRegImb1);
}

// Adds the whole milliseconds since the last call. With last_ms_ 5 and the clock at 7900 us, the
// heartbeat gains 2, and the odd 900 us count later because the time is taken from the clock, not
// summed. While the controller is stopped last_ms_ still moves on, so that time is never made up.
void Card::catch_up() {
  const uint64_t ms = now() / 1000;
  if (ms <= last_ms_) return;
  if (running()) hb_ += uint32_t(ms - last_ms_);
  last_ms_ = ms;
}

void Card::post_delayed(uint64_t now) {
  std::lock_guard lk(m_);
  // The due time is checked again because the waiting answer may have been replaced by a later
  // one.
  if (!pending_ || now < pending_->first) return;
  imb_[0] = pending_->second;
  mbox_full_ |= hw::kMcsrImb1Full;
  pending_.reset();
}

bool Card::set_code_gate(CodeGate gate) {
  std::lock_guard lk(m_);
  if (!gate || code_gate_) {
    std::fprintf(stderr, "simulated card %d: the controller already has a code gate; a second is refused\n", devno_);
    return false;
  }
  // The new gate is first asked at the next MCSR write; until then gated_ keeps its value.
  code_gate_ = std::move(gate);
  return true;
}

bool Card::set_register_port(uint32_t off, RegisterPort port) {
  std::lock_guard lk(m_);
  // Folded as in reg_read and reg_write, so that their lookups find this key.
  off &= kWindowBytes - 4;
  if (!port || reg_ports_.count(off)) {
    std::fprintf(stderr, "simulated card %d: register 0x%x already has a port; a second is refused\n", devno_, off);
    return false;
  }
  reg_ports_.emplace(off, std::move(port));
  return true;
}

void Card::remove_register_port(uint32_t off) {
  std::lock_guard lk(m_);
  reg_ports_.erase(off & (kWindowBytes - 4));
}

bool Card::set_command(uint32_t function, Handler h) {
  std::lock_guard lk(m_);
  if (!h) {
    std::fprintf(stderr, "simulated card %d: empty handler for card command %u refused\n", devno_, function);
    return false;
  }
  // emplace leaves an existing handler in place, so the first owner keeps the number.
  if (!handlers_.emplace(function, std::move(h)).second) {
    std::fprintf(stderr, "simulated card %d: card command %u already has a handler; a second is refused\n", devno_,
                 function);
    return false;
  }
  return true;
}

void Card::remove_command(uint32_t function) {
  std::lock_guard lk(m_);
  // run_command calls the handler where it sits in the map, so a handler must not remove its own
  // number while it runs.
  handlers_.erase(function);
}

bool Card::has_command(uint32_t function) {
  std::lock_guard lk(m_);
  return handlers_.count(function) != 0;
}

bool Card::set_staging_source(StagingSource s) {
  std::lock_guard lk(m_);
  if (!s || staging_) {
    std::fprintf(stderr, "simulated card %d: a second staging position source is refused\n", devno_);
    return false;
  }
  staging_ = std::move(s);
  return true;
}

void Card::remove_staging_source() {
  std::lock_guard lk(m_);
  // Card command 19 then reports the DMA engine's own position again.
  staging_ = nullptr;
}

uint32_t Card::mem(uint32_t addr) {
  std::lock_guard lk(m_);
  // Reads card memory directly, without asking the word ports.
  return word(addr);
}

void Card::set_mem(uint32_t addr, uint32_t value) {
  std::lock_guard lk(m_);
  word(addr) = value;
  if (engine_) engine_->wake();
}

void Card::store(uint32_t addr, uint32_t value) {
  std::lock_guard lk(m_);
  word(addr) = value;
}

uint32_t Card::ioc(uint32_t reg) {
  std::lock_guard lk(m_);
  auto it = ioc_.find(reg);
  return it == ioc_.end() ? 0 : it->second;
}

void Card::set_ioc(uint32_t reg, uint32_t value) {
  std::lock_guard lk(m_);
  // Does not call the I/O controller watchers; only card command 14 does.
  ioc_[reg] = value;
}

uint32_t Card::jtag_window(uint32_t addr) {
  std::lock_guard lk(m_);
  auto it = jtag_.find(addr);
  return it == jtag_.end() ? 0 : it->second;
}

void Card::set_jtag_window(uint32_t addr, uint32_t value) {
  std::lock_guard lk(m_);
  jtag_[addr] = value;
}

// Gives what read_now would, but takes no FIFO word and clears no flag. It also skips the register
// ports and the stuck-register fault.
uint32_t Card::peek(uint32_t off) {
  std::lock_guard lk(m_);
  off &= kWindowBytes - 4;
  if (off < kFifo) return cfg_read(off); // the configuration header
  switch (off) {
  case kFifo: return to_host_.empty() ? 0 : to_host_.front();
  case kMcsr: return mcsr();
  case hw::kRegOmb1:
  case hw::kRegOmb2:
  case hw::kRegOmb3:
  case hw::kRegOmb4: return omb_[(off - kOmb1) / 4];
  case hw::kRegImb1:
  case hw::kRegImb2:
  case hw::kRegImb3: return imb_[(off - kImb1) / 4];
  case kImb4:
    if (faults_.reset_request) return kReqReset;
    catch_up();
    return hb_;
  default: return regs_[off / 4];
  }
}

void Card::poke(uint32_t off, uint32_t value) {
  std::lock_guard lk(m_);
  // Changes only the plain store. Registers served from other state, such as the FIFO, MCSR and
  // the mailboxes, do not show the value.
  regs_[(off & (kWindowBytes - 4)) / 4] = value;
}

uint32_t Card::heartbeat() {
  std::lock_guard lk(m_);
  catch_up();
  return hb_;
}

void Card::push_to_host(std::span<const uint32_t> words) {
  std::lock_guard lk(m_);
  for (uint32_t w : words) {
    // Words that do not fit are dropped, and the FIFO hook is not called.
    if (to_host_.size() >= desc_.fifo_words) break;
    to_host_.push_back(w);
  }
}

std::vector<uint32_t> Card::take_from_host() {
  std::lock_guard lk(m_);
  std::vector<uint32_t> out(from_host_.begin(), from_host_.end());
  // Empties the FIFO without calling the hook, unlike a word moved by the host.
  from_host_.clear();
  return out;
}

std::vector<uint8_t> Card::byte_port() {
  std::lock_guard lk(m_);
  return byte_port_;
}

void Card::set_faults(const Faults& f) {
  std::lock_guard lk(m_);
  // silent and reset_request stop the heartbeat, so the milliseconds before the change must be
  // counted under the old faults.
  catch_up();
  faults_ = f;
  if (engine_) engine_->wake();
}

Faults Card::faults() {
  std::lock_guard lk(m_);
  return faults_;
}

std::array<int32_t, 8> Card::health() {
  std::lock_guard lk(m_);
  return health_;
}

void Card::store_health(std::span<const int32_t> words) {
  std::lock_guard lk(m_);
  // The record is always replaced whole: three words given leave the last five at 0, and words
  // past the eighth are ignored.
  for (size_t i = 0; i < health_.size(); ++i) health_[i] = i < words.size() ? words[i] : 0;
}

} // namespace qor::sim
