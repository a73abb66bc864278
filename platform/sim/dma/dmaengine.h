// The DMA engine of a simulated card: it runs the channels the host queues
// on the card's dmaStack and moves their data between the card and the host
// ring, the way the library expects of the card.
//
// - The blocks listed in dmaStack (slot 0 up to the first 0) are served.
//   When a queued block's ToDo turns non-zero the engine sets Stat, applies
//   the pending side word (base | 0x7FFC) and starts: n > 0 runs n passes
//   over the host ring, -1 arms without moving data, other codes run until
//   stopped. ToDo written 0 (or the block leaving the queue) stops the
//   channel and clears Stat.
// - Ring mode (Haddr non-zero): every transfer moves Hxfer host units
//   between the host ring at Hindex and the card; Hindex wraps to Haddr and
//   Hcycle counts the passes. Input channels produce the test ramp: the
//   32-bit word n of a run (counted from its start) holds n. Output channels
//   consume; the words they took are kept for the test. The driver's index
//   registers mirror Hindex where the block's Hindp names one.
// - Virtual-buffer mode (Haddr zero): card command 13 reports a ready
//   transfer (the answer is Hxfes) and the card then moves it through the
//   FIFO, a FIFO's depth at a time as the host reads (or writes) it, so a
//   transfer may be larger than the FIFO; Hindex counts from 0 within the
//   ring.
// - Time: transfers become due at the channel's byte rate (Rate x bytes per
//   sample / Dec from the block, or the rate set here; only tuner, core
//   and bank ports decimate on the card, the others move the port's own
//   samples and take no decimation there), measured on the
//   card's clock: the engine sets a timer of the platform's virtual clock for
//   the next transfer due on any of its channels, and a command or a word
//   stored into card memory wakes it on the clock's next move. In real-time
//   mode a thread of the engine steps it on the host clock instead.
// - On demand (ToDo -17): an output channel moves only the host units the
//   host has filled, which the host gives as the low 12 bits of its ring
//   index in the bridge register the block's Alg word names; with nothing
//   filled it looks again a millisecond later.
// - Cores between channels (the description's core_feeds): a channel of a
//   core port names its core by its Feed word (processor module, core
//   window) and, on a multi-core port, by its Port word (bank). What an
//   output channel sends a running core (run bit of its control word) with
//   a partner waits in the partner, and the input channel the partner feeds
//   moves those words in place of the ramp, whole host units at a time, as
//   they come. A core that nobody fitted does not run.
// - Card type 9: its engine takes no channel from dmaStack. A channel runs
//   while its three engine registers (part 2, from register 3 x (channel -
//   1)) hold the ring's bus address and size in host units and the byte
//   address of the driver register where it publishes its ring position;
//   it runs until they are cleared, pass after pass (the host counts the
//   passes and ends a one-pass channel), from the ring's start each time
//   they are written anew, with the transfer size and rate of the block
//   that the set-up wrote. Its position (absolute, as Hindex) goes to that
//   register at the start and after every transfer.
// - Faults: miss() makes the card drop transfers (Miss counts them); a card
//   whose controller is silent moves nothing.
//
// Card commands installed: 7 (apply a side word), 11 (side word of the
// running channels), 12 (status of a channel, with its running state), 13
// (virtual-buffer transfer), 26 (host buffer into staging). Command 19
// (status and position of a channel) is the card's, which asks position().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "os/clock.h"
#include "platform/sim/card.h"

namespace qor::sim {

class DmaEngine {
public:
  // Host memory behind a bus address: calls use with len bytes of it while
  // that memory cannot go (no buffer is freed meanwhile) and says true, or
  // says false when len bytes are not there.
  using HostUse = std::function<void(std::span<uint8_t>)>;
  using HostMemory = std::function<bool(uint64_t bus, uint64_t len, const HostUse& use)>;

  explicit DmaEngine(Card& card);
  ~DmaEngine();
  DmaEngine(const DmaEngine&) = delete;
  DmaEngine& operator=(const DmaEngine&) = delete;

  void set_host_memory(HostMemory m);
  // Host memory for another bus master of the card (false: not there).
  bool use_host(uint64_t bus, uint64_t len, const HostUse& use);
  // Bytes per second of every channel; 0 takes each channel's own rate.
  void set_rate(double bytes_per_second);
  // The next `transfers` transfers of channel ch are missed.
  void miss(int ch, int transfers);
  // A stalled card takes no new channel: ToDo is left as written, Stat 0.
  void set_stalled(bool on);
  // Words an output channel consumed (at most kKeepWords).
  std::vector<uint32_t> consumed(int ch);
  // Side words last applied (card command 7 or a start's pending word).
  uint32_t side_word(int side);
  // Watchers of card command 7 (the side code and the word it applies),
  // called after the engine took it, under the card's lock: the parts of
  // the card that start and stop with a side (the capture front end ...).
  void add_side_watch(std::function<void(uint32_t sides, uint32_t word)> w);
  // Card command 19 {block}: Stat in bits 16 up and the staging position
  // (Cindex - Caddr) in bits 0-15, with Hindex in IMB2 and Stat and Hcycle
  // in IMB3; 0 for an address that is no channel block.
  uint32_t position(uint32_t block);
  // The sample clock of a running channel, or of one whose passes the card
  // ended (its side runs on until the host stops it): at the card's time t
  // its side has counted count0 + (t - t0_us) x per_us samples since the
  // channel started (the module's samples, before the channel's decimation
  // on the card: those of a port that takes none there are the ring's).
  struct SampleClock {
    uint64_t t0_us = 0;
    double count0 = 0;
    double per_us = 0;
  };
  std::optional<SampleClock> sample_clock(uint32_t block);
  // The card's time at which channel ch last started; nothing when it never did.
  std::optional<uint64_t> started_at(int ch);
  // Card type 9: register reg of its DMA engine took value.
  void engine_register(uint32_t reg, uint32_t value);
  // Runs the engine up to time now_us (the card's clock).
  void step(uint64_t now_us);
  // Steps the engine on the clock's next move (something it reads changed).
  void wake();
  // The host moved a word through the FIFO (the card's FIFO hook): the
  // virtual-buffer transfer under way tops the card-to-host FIFO up from its
  // words, or takes the words the host writes for it, so that a transfer
  // larger than the FIFO streams through it as the host moves it.
  void fifo_moved();
  // Host time (ns) the engines of this process spent stepping on the
  // virtual clock, on the thread that moved the clock: the card's own work
  // (the ramp it writes, the rings it reads), which a benchmark of the
  // host's path takes out of its timed region.
  static uint64_t stepped_ns();
  // When the engine next has a transfer to make (VirtualClock::kNever: none).
  uint64_t next_due() const;
  // Real-time mode: a thread steps the engine on the host clock.
  void start_realtime(double bytes_per_second);
  void stop_realtime();
  bool realtime() const;
  // A fitted core: running() tells whether its control word has the run bit.
  void add_core(const CoreAt& at, std::function<bool()> running);
  // Words waiting in core `at` for the input channel it feeds.
  size_t fed_words(const CoreAt& at);

  static constexpr size_t kKeepWords = 1u << 22;

private:
  struct Chan {
    bool running = false;
    bool armed = false;
    int32_t todo = 0;
    uint64_t t0 = 0;     // start time
    uint64_t start = 0;  // start time (t0 moves with a rate change)
    bool started = false;
    bool ran_out = false; // the card ended the run (its passes done): the side runs on
    uint64_t due0 = 0;   // transfers already counted before t0 (rate changes)
    uint64_t done = 0;   // transfers done (moved or missed) since start
    uint64_t total = 0;  // transfers of an n-pass run, 0 continuous
    uint32_t ramp = 0;   // next ramp word
    uint64_t pulled = 0; // virtual-buffer transfers taken by the host
    int miss = 0;        // transfers still to miss
    std::vector<uint32_t> consumed;
  };

  // The three engine registers of a channel of card type 9, and whether
  // they were written since the channel last started.
  struct EngineRegs {
    std::array<uint32_t, 3> r{};
    bool written = false;
  };
  // The host ring of a block: bus address and size in host units.
  struct Ring {
    uint64_t haddr = 0, hsize = 0;
  };

  uint64_t dueCount(const Chan& c, uint64_t t, double rate, uint64_t xbytes) const;
  bool type9() const;
  Ring ring_of(uint32_t block) const;
  // The blocks of the channels the card serves now.
  std::vector<uint32_t> live_blocks() const;
  uint64_t due_of(const Chan& c, double rate, uint64_t xbytes) const;
  uint64_t present() const;
  bool series5() const;
  uint32_t base() const;
  int channel_of(uint32_t block) const;
  uint32_t block_of(int ch) const;
  uint32_t w(uint32_t block, int word) const;
  void set(uint32_t block, int word, uint32_t v);
  double card_dec(uint32_t block) const;
  double rate_of(uint32_t block) const;
  double sample_bytes(uint32_t block) const;
  uint64_t xfer_units(uint32_t block, bool virt) const;
  void start(uint32_t block, Chan& c, int32_t todo, uint64_t now);
  void finish(uint32_t block, Chan& c, bool clear_todo);
  // Makes the transfers due by now; says when the next one is due.
  uint64_t run(uint32_t block, Chan& c, uint64_t now);
  void mirror_index(uint32_t block, uint32_t hindex);
  std::optional<uint32_t> virtual_transfer(uint32_t block);
  int side_of(uint32_t block) const;
  std::optional<CoreAt> core_of(uint32_t block) const;
  bool core_running(const CoreAt& at) const;
  // The first pair whose output (input: whose input) core is the channel's.
  const CoreFeed* feed_of(uint32_t block, bool input) const;
  // The words an output channel's running core hands on (null: none).
  std::deque<uint32_t>* feed_target(uint32_t block);
  // The words an input channel's core has for it (null: the ramp).
  std::deque<uint32_t>* feed_source(uint32_t block);
  // Host units an on-demand output channel at hindex may still move.
  uint64_t filled_units(uint32_t block, uint64_t hindex) const;

  Card& card_;
  HostMemory host_;
  double rate_ = 0;
  bool stalled_ = false;
  uint64_t now_ = 0;
  std::map<int, Chan> chans_;
  std::map<int, EngineRegs> engine_regs_; // card type 9, by channel
  uint32_t side_[4] = {};
  std::vector<std::function<void(uint32_t, uint32_t)>> side_watch_;
  std::thread rt_;
  std::atomic<bool> rt_run_{false};
  std::unique_ptr<os::VirtualClock::Timer> timer_; // steps the engine when a transfer is due
  std::vector<std::pair<CoreAt, std::function<bool()>>> cores_;
  std::map<CoreAt, std::deque<uint32_t>> fed_; // words waiting in a pair's partner core
  bool fed_more_ = false;                      // a core got words in this step
  // The virtual-buffer transfer under way through the FIFO: its channel, the
  // input words not yet in the card-to-host FIFO, the output words the host
  // has still to write.
  int fifo_ch_ = 0;
  std::deque<uint32_t> fifo_out_;
  uint64_t fifo_in_left_ = 0;
};

} // namespace qor::sim
