// The DMA engine of a simulated card; see dmaengine.h.
#include "platform/sim/dma/dmaengine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "hw/iocport.h"
#include "hw/memory.h"
#include "platform/sim/card.h"
#include "platform/sim/dma/ramp.h"
#include "platform/sim/ports.h"

namespace qor::sim {

namespace {

// Words of a channel block, as the card firmware reads them.
enum : int {
  kHaddr = 0,
  kHsize = 1,
  kHindex = 2,
  kHcycle = 3,
  kCaddr = 4,
  kCsize = 5,
  kCindex = 6,
  kCcycle = 7,
  kStat = 8,
  kDir = 9,
  kToDo = 10,
  kBlock = 11,
  kMcfg = 18,
  kMiss = 21,
  kHxfer = 24,
  kHxfes = 25,
  kHindp = 29,
  kType = 32,
  kPort = 33,
  kBits = 34,
  kRate = 36,
  kDec = 35,
  kMaster = 40,
  kFeed = 42,
  kAlg = 44,
};

constexpr int32_t kTunerPort = 4;                    // Type word of a tuner chip's link channel
constexpr int32_t kBankPort = 9;                     // Type word of a tuner-bank port
constexpr int32_t kCorePort = 7, kMultiCorePort = 8; // Type words of core ports
// Feed kinds of the core windows 1-4 (byte 1 of the Feed word).
constexpr int kFirstCoreFeed = 4, kLastCoreFeed = 7;
constexpr int kBanksPerWindow = 32;        // multi-core ports per processor module, two per bank
constexpr int32_t kOnDemand = -17;         // ToDo of an on-demand start
constexpr int32_t kContinuous = -2;        // ToDo of a run until stopped
constexpr uint32_t kHostIndexMask = 0xFFF; // the bits of the host index the host gives
constexpr uint64_t kDemandPollUs = 1000;
constexpr uint32_t kStack = 0x7F80, kPending = 0x7FFC, kLow = 0x7000, kHigh = 0x7A00;
constexpr uint32_t kS5IndexBase = 0x80007F;

uint64_t host_now_us() {
  using namespace std::chrono;
  return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

DmaEngine::DmaEngine(Card& card) : card_(card) {
  if (os::VirtualClock* clock = card.clock())
    timer_ = std::make_unique<os::VirtualClock::Timer>(*clock, [this](uint64_t now) {
      if (!realtime()) step(now);
    });
  card.set_command(7, [this](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    const uint32_t s = k[1];
    if (s == 1 || s == 3) side_[1] = k[2];
    if (s == 2 || s == 3) side_[2] = k[2];
    const auto watch = side_watch_;
    for (const auto& w : watch) w(s, k[2]);
    return k[2];
  });
  card.set_command(11, [this](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    uint32_t word = 0;
    for (auto& [ch, c] : chans_) {
      const uint32_t b = block_of(ch);
      if ((c.running || c.armed) && w(b, kStat) != 0 && uint32_t(side_of(b)) == k[1]) word |= w(b, kMcfg);
    }
    return word;
  });
  // Card command 12 {channel}: the controller's status word of a channel
  // (kept for the port tests, ports.h), with bit 15 while the channel is
  // armed or running and, in bits 16 up, the count of other live channels
  // it is the master of; for a tuner chip's link channel, bits 0-14 and 16
  // up describe the chip's running channels instead.
  card.set_command(12, [this](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    const uint32_t word = c.mem(kChannelStatus + (k[1] & 0xFFu));
    const int ch = int(k[1]);
    if (ch < 1 || ch > (series5() ? 76 : 48)) return word;
    uint32_t users = 0;
    for (auto& [n, st] : chans_)
      if (n != ch && (st.running || st.armed) && int32_t(w(block_of(n), kMaster)) == ch) ++users;
    auto it = chans_.find(ch);
    const bool live = it != chans_.end() && (it->second.running || it->second.armed);
    const uint32_t b = block_of(ch);
    if (int32_t(w(b, kType)) == kTunerPort && int32_t(w(b, kMaster)) < 0) {
      // A tuner chip's link channel: the decimation - 1 of the chip's
      // running channels and bit 16 + c for each chip channel c in use.
      uint32_t chip = 0;
      for (auto& [n, st] : chans_) {
        if (n == ch || !(st.running || st.armed)) continue;
        const uint32_t sb = block_of(n);
        if (int32_t(w(sb, kMaster)) != ch) continue;
        const int32_t port = int32_t(w(sb, kPort));
        chip |= 1u << (16 + (((port - 1) / 2) & 15));
        chip = (chip & ~0x7FFFu) | (uint32_t(std::max<int32_t>(1, int32_t(w(sb, kDec))) - 1) & 0x7FFFu);
      }
      return chip | (live ? 0x8000u : 0u);
    }
    return word | (users << 16) | (live ? 0x8000u : 0u);
  });
  card.set_command(13, [this](Card&, const Card::Command& k) { return virtual_transfer(k[1]); });
  card.set_command(26, [this](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    const uint64_t bus = uint64_t(k[1]) << 6;
    const uint32_t at = k[2] / 4, bytes = k[3];
    std::vector<uint32_t> words(bytes / 4);
    const bool there = host_ && host_(bus, bytes, [&](std::span<uint8_t> m) {
                         if (!words.empty()) std::memcpy(words.data(), m.data(), words.size() * 4);
                       });
    if (!there) return 0u;
    for (uint32_t i = 0; i < words.size(); ++i) c.set_mem(at + i, words[i]);
    return bytes;
  });
}

DmaEngine::~DmaEngine() { stop_realtime(); }

uint32_t DmaEngine::position(uint32_t b) {
  std::lock_guard lk(card_.mutex());
  if (!channel_of(b)) return 0u;
  const uint32_t stat = w(b, kStat);
  card_.set_mailbox_word(1, w(b, kHindex));
  card_.set_mailbox_word(2, (stat << 16) | (w(b, kHcycle) & 0xFFFFu));
  return (stat << 16) | ((w(b, kCindex) - w(b, kCaddr)) & 0xFFFFu);
}

void DmaEngine::set_host_memory(HostMemory m) {
  std::lock_guard lk(card_.mutex());
  host_ = std::move(m);
}

bool DmaEngine::use_host(uint64_t bus, uint64_t len, const HostUse& use) {
  std::lock_guard lk(card_.mutex());
  return host_ && host_(bus, len, use);
}

void DmaEngine::set_rate(double bps) {
  std::lock_guard lk(card_.mutex());
  // Running channels keep the transfers already due and go on at the new rate.
  now_ = present();
  for (auto& [ch, c] : chans_)
    if (c.running) {
      c.due0 = c.done;
      c.t0 = now_;
    }
  rate_ = bps;
  wake();
}

void DmaEngine::miss(int ch, int transfers) {
  std::lock_guard lk(card_.mutex());
  chans_[ch].miss += transfers;
}

void DmaEngine::set_stalled(bool on) {
  std::lock_guard lk(card_.mutex());
  stalled_ = on;
  wake();
}

uint64_t DmaEngine::present() const { return realtime() ? now_ : std::max(now_, card_.now()); }

void DmaEngine::wake() {
  if (timer_ && !realtime()) timer_->by(card_.now());
}

uint64_t DmaEngine::next_due() const { return timer_ ? timer_->due() : os::VirtualClock::kNever; }

// Transfers due at time t of a channel moving xbytes per transfer at rate
// bytes per second.
uint64_t DmaEngine::dueCount(const Chan& c, uint64_t t, double rate, uint64_t xbytes) const {
  if (t <= c.t0) return c.due0;
  return c.due0 + uint64_t(double(t - c.t0) * 1e-6 * rate / double(xbytes));
}

// The first time after the channel's start at which dueCount() gives one
// more transfer than it has done.
uint64_t DmaEngine::due_of(const Chan& c, double rate, uint64_t xbytes) const {
  constexpr uint64_t kNever = os::VirtualClock::kNever;
  if (!c.running || xbytes == 0 || !(rate > 0)) return kNever;
  const uint64_t want = c.done + 1;
  const double wait = std::ceil(double(want > c.due0 ? want - c.due0 : 0) * double(xbytes) / (rate * 1e-6));
  if (!(wait < 1e18)) return kNever;
  // The closed form is off by rounding at most a few microseconds either way.
  uint64_t t = c.t0 + std::max<uint64_t>(1, uint64_t(wait));
  while (t > c.t0 + 1 && dueCount(c, t - 1, rate, xbytes) >= want) --t;
  while (dueCount(c, t, rate, xbytes) < want) ++t;
  return t;
}

std::vector<uint32_t> DmaEngine::consumed(int ch) {
  std::lock_guard lk(card_.mutex());
  auto it = chans_.find(ch);
  return it == chans_.end() ? std::vector<uint32_t>{} : it->second.consumed;
}

void DmaEngine::add_side_watch(std::function<void(uint32_t, uint32_t)> w) {
  std::lock_guard lk(card_.mutex());
  side_watch_.push_back(std::move(w));
}

uint32_t DmaEngine::side_word(int side) {
  std::lock_guard lk(card_.mutex());
  return side >= 0 && side < 4 ? side_[side] : 0;
}

bool DmaEngine::series5() const { return card_.desc().type >= 5 && card_.desc().type <= 9; }
bool DmaEngine::type9() const { return card_.desc().type == 9; }

DmaEngine::Ring DmaEngine::ring_of(uint32_t b) const {
  if (type9()) {
    auto it = engine_regs_.find(channel_of(b));
    if (it == engine_regs_.end()) return {};
    return {it->second.r[0], it->second.r[1]};
  }
  return {w(b, kHaddr), w(b, kHsize)};
}

std::vector<uint32_t> DmaEngine::live_blocks() const {
  std::vector<uint32_t> live;
  if (type9()) {
    for (const auto& [ch, e] : engine_regs_)
      if (ch >= 1 && ch <= 76 && e.r[0] != 0 && e.r[1] != 0 && e.r[2] != 0) live.push_back(block_of(ch));
    return live;
  }
  const uint32_t q = base() | kStack;
  const int slots = series5() ? 76 : 48;
  for (int s = 0; s < slots; ++s) {
    const uint32_t a = card_.mem(q + uint32_t(s));
    if (a == 0) break;
    live.push_back(a);
  }
  return live;
}

void DmaEngine::engine_register(uint32_t reg, uint32_t value) {
  std::lock_guard lk(card_.mutex());
  const uint32_t per = uint32_t(hw::kDmaRegsPerChannel);
  EngineRegs& e = engine_regs_[int(reg / per) + 1];
  e.r[reg % per] = value;
  e.written = true;
  wake();
}
uint32_t DmaEngine::base() const { return card_.desc().cbase; }

int DmaEngine::channel_of(uint32_t a) const {
  const uint32_t lo = base() | kLow;
  if (a >= lo && a < lo + 48 * 48 && (a - lo) % 48 == 0) return int((a - lo) / 48) + 1;
  const uint32_t hi = base() | kHigh;
  if (series5() && a >= hi && a < hi + 28 * 48 && (a - hi) % 48 == 0) return int((a - hi) / 48) + 49;
  return 0;
}

uint32_t DmaEngine::block_of(int ch) const {
  return ch <= 48 ? (base() | kLow) + 48u * uint32_t(ch - 1) : (base() | kHigh) + 48u * uint32_t(ch - 49);
}

uint32_t DmaEngine::w(uint32_t b, int word) const { return card_.mem(b + uint32_t(word)); }
void DmaEngine::set(uint32_t b, int word, uint32_t v) { card_.store(b + uint32_t(word), v); }

int DmaEngine::side_of(uint32_t b) const {
  const uint32_t s = (w(b, kMcfg) >> 28) & 3;
  const int port = int32_t(w(b, kPort));
  if (s == 3) return port == 2 ? 2 : 1;
  if (s) return int(s);
  return (port & 1) ? 1 : 2;
}

// Bytes of one sample of the channel (both parts of a complex one).
double DmaEngine::sample_bytes(uint32_t b) const {
  const int64_t bits = int32_t(w(b, kBits));
  double bps = double(std::max<int64_t>(1, std::abs(bits) / 8));
  if (bits < 0) bps *= 2;
  return bps;
}

// The decimation the card applies to a channel's samples: the Dec word of
// a port whose set-up takes one (tuner, core and bank ports); the test
// ramp, stream, link, module, internal and external ports move the port's
// own samples (a decimation given there is the host's).
double DmaEngine::card_dec(uint32_t b) const {
  const int32_t type = int32_t(w(b, kType));
  const bool decimates = type == kTunerPort || type == kCorePort || type == kMultiCorePort || type == kBankPort;
  if (!decimates) return 1;
  return double(std::max<int32_t>(1, int32_t(w(b, kDec))));
}

double DmaEngine::rate_of(uint32_t b) const {
  if (rate_ > 0) return rate_;
  const double rate = double(int32_t(w(b, kRate)));
  return rate > 0 ? rate * sample_bytes(b) / card_dec(b) : 4e6;
}

std::optional<DmaEngine::SampleClock> DmaEngine::sample_clock(uint32_t b) {
  std::lock_guard lk(card_.mutex());
  const int ch = channel_of(b);
  auto it = chans_.find(ch);
  if (ch == 0 || it == chans_.end() || !(it->second.running || it->second.ran_out)) return std::nullopt;
  const Chan& c = it->second;
  const bool virt = ring_of(b).haddr == 0;
  const double xbytes = double(xfer_units(b, virt) * (series5() ? 64 : 4));
  const double per_byte = card_dec(b) / sample_bytes(b);
  SampleClock k;
  k.t0_us = c.t0;
  k.count0 = double(c.due0) * xbytes * per_byte;
  k.per_us = rate_of(b) * 1e-6 * per_byte;
  return k;
}

std::optional<uint64_t> DmaEngine::started_at(int ch) {
  std::lock_guard lk(card_.mutex());
  auto it = chans_.find(ch);
  if (it == chans_.end() || !it->second.started) return std::nullopt;
  return it->second.start;
}

uint64_t DmaEngine::xfer_units(uint32_t b, bool virt) const {
  uint64_t u = w(b, virt ? kHxfes : kHxfer);
  if (u == 0) u = uint64_t(w(b, kBlock)) * 4 / (series5() ? 64 : 4);
  return u;
}

void DmaEngine::start(uint32_t b, Chan& c, int32_t todo, uint64_t now) {
  set(b, kStat, 1);
  const uint32_t pend = base() | kPending;
  if (const uint32_t word = card_.mem(pend)) {
    const int s = side_of(b);
    if ((w(b, kMcfg) >> 28 & 3) == 3) side_[1] = side_[2] = word;
    else side_[s] = word;
    card_.store(pend, 0);
  }
  c.todo = todo;
  if (todo == -1) {
    c.armed = true;
    c.running = c.ran_out = false;
    return;
  }
  const Ring ring = ring_of(b);
  const bool virt = ring.haddr == 0;
  const uint64_t units = xfer_units(b, virt), hsize = ring.hsize;
  const uint64_t per = units ? (hsize + units - 1) / units : 0;
  if (type9()) {
    // The engine starts at the ring's start, and says so.
    set(b, kHindex, uint32_t(ring.haddr));
    set(b, kHcycle, 0);
    mirror_index(b, uint32_t(ring.haddr));
  }
  c.armed = c.ran_out = false;
  c.running = true;
  c.t0 = c.start = now;
  c.started = true;
  c.due0 = c.done = c.pulled = 0;
  c.ramp = 0;
  c.total = todo > 0 ? uint64_t(todo) * per : 0;
  c.consumed.clear();
}

void DmaEngine::fifo_moved() {
  std::lock_guard lk(card_.mutex());
  if (!fifo_out_.empty() && card_.to_host_empty()) {
    const size_t n = std::min<size_t>(card_.desc().fifo_words, fifo_out_.size());
    const std::vector<uint32_t> words(fifo_out_.begin(), fifo_out_.begin() + std::ptrdiff_t(n));
    fifo_out_.erase(fifo_out_.begin(), fifo_out_.begin() + std::ptrdiff_t(n));
    card_.push_to_host(words);
  }
  if (fifo_in_left_ > 0) {
    auto it = chans_.find(fifo_ch_);
    for (uint32_t v : card_.take_from_host()) {
      if (it != chans_.end() && it->second.consumed.size() < kKeepWords) it->second.consumed.push_back(v);
      if (--fifo_in_left_ == 0) break;
    }
  }
}

void DmaEngine::finish(uint32_t b, Chan& c, bool clear_todo) {
  if (!clear_todo && channel_of(b) == fifo_ch_) {
    // The host stopped the channel: what it has not moved of a transfer
    // through the FIFO is dropped (a last transfer of the channel's own end
    // stays for the host to move).
    fifo_out_.clear();
    fifo_in_left_ = 0;
  }
  c.running = c.armed = false;
  c.ran_out = clear_todo;
  if (clear_todo) set(b, kToDo, 0);
  set(b, kStat, 0);
}

void DmaEngine::mirror_index(uint32_t b, uint32_t hindex) {
  if (type9()) {
    auto it = engine_regs_.find(channel_of(b));
    if (it != engine_regs_.end()) card_.poke(it->second.r[2] & hw::kRegWindowMask, hindex);
    return;
  }
  const uint32_t hindp = w(b, kHindp);
  if (series5()) {
    if (hindp > kS5IndexBase && hindp <= kS5IndexBase + 76) card_.poke((hindp * 4) & 0xFFF, hindex);
    return;
  }
  const uint32_t threshold = (card_.desc().cbase2 + 0x100000u) | 0x20u;
  if (hindp >= threshold && hindp < threshold + 32) card_.poke((hindp * 4) & 0xFFF, hindex);
}

uint64_t DmaEngine::run(uint32_t b, Chan& c, uint64_t now) {
  constexpr uint64_t kNever = os::VirtualClock::kNever;
  const Ring r = ring_of(b);
  const bool virt = r.haddr == 0;
  const uint64_t units = xfer_units(b, virt);
  const uint64_t hsize = r.hsize;
  if (units == 0 || hsize == 0) return kNever;
  const uint64_t hunit = series5() ? 64 : 4;
  const uint64_t xbytes = units * hunit;
  const double rate = rate_of(b);
  uint64_t due = dueCount(c, now, rate, xbytes);
  if (virt) {
    // Transfers wait on the card until the host takes them (command 13).
    if (c.total && due > c.total) due = c.total;
    c.done = std::max(c.done, due);
    return kNever;
  }
  if (due <= c.done) return due_of(c, rate, xbytes);
  uint64_t n = due - c.done;
  const bool input = int32_t(w(b, kDir)) < 0;
  std::deque<uint32_t>* src = input ? feed_source(b) : nullptr;
  std::deque<uint32_t>* dst = input ? nullptr : feed_target(b);
  const bool demand = !input && c.todo == kOnDemand;
  const uint64_t haddr = r.haddr;
  uint64_t pos = w(b, kHindex) - haddr;
  if (pos >= hsize) pos = 0;
  uint32_t hcycle = w(b, kHcycle);
  uint32_t cindex = w(b, kCindex), ccycle = w(b, kCcycle);
  const uint32_t caddr = w(b, kCaddr), csize = w(b, kCsize), block = w(b, kBlock);
  const uint32_t words = uint32_t(xbytes / 4);
  const uint64_t unit_words = hunit / 4;
  auto stage = [&](uint64_t k) {
    if (csize == 0) return;
    const uint64_t off = uint64_t(cindex - caddr) + k * block;
    cindex = caddr + uint32_t(off % csize);
    ccycle += uint32_t(off / csize);
  };
  // A long gap in the card's time: the passes the host could not see at
  // all are counted without moving their data.
  const uint64_t per = (hsize + units - 1) / units;
  if (hsize % units == 0 && n > 2 * per + 2 && !c.total && c.miss == 0 && !src && !demand) {
    const uint64_t skip = n - per;
    const uint64_t at = pos + skip * units;
    hcycle += uint32_t(at / hsize);
    pos = at % hsize;
    c.ramp += uint32_t(skip * words);
    stage(skip);
    c.done += skip;
    n -= skip;
  }
  const uint64_t ring = haddr << (series5() ? 6 : 2);
  bool gated = false;
  for (; n > 0; --n) {
    // A fed channel moves the whole host units its core holds, an on-demand
    // one the units the host filled; with none it waits.
    uint64_t take = std::min(units, hsize - pos);
    if (src) take = std::min<uint64_t>(take, src->size() / unit_words);
    if (demand) take = std::min(take, filled_units(b, haddr + pos));
    if (take == 0) {
      gated = true;
      break;
    }
    ++c.done;
    if (c.miss > 0) {
      --c.miss;
      set(b, kMiss, w(b, kMiss) + 1);
      c.ramp += words;
      if (src) src->erase(src->begin(), src->begin() + std::ptrdiff_t(take * unit_words));
      continue;
    }
    const uint64_t len = take * hunit;
    const bool there = host_ && host_(ring + pos * hunit, len, [&](std::span<uint8_t> m) {
                         if (input && src) {
                           for (uint64_t i = 0; i < len / 4; ++i) {
                             const uint32_t v = src->front();
                             src->pop_front();
                             std::memcpy(m.data() + 4 * i, &v, 4);
                           }
                         } else if (input) {
                           c.ramp = fill_ramp(m.first(size_t(len)), c.ramp);
                         } else {
                           for (uint64_t i = 0; i < len / 4; ++i) {
                             if (c.consumed.size() >= kKeepWords && (dst == nullptr || dst->size() >= kKeepWords))
                               break;
                             uint32_t v;
                             std::memcpy(&v, m.data() + 4 * i, 4);
                             if (c.consumed.size() < kKeepWords) c.consumed.push_back(v);
                             if (dst && dst->size() < kKeepWords) dst->push_back(v);
                           }
                           if (dst) fed_more_ = true;
                         }
                       });
    if (!there) {
      // The host ring is gone: the card stops the channel.
      finish(b, c, true);
      return kNever;
    }
    stage(1);
    pos += len / hunit;
    if (pos >= hsize) {
      pos = 0;
      ++hcycle;
    }
    if (c.total && ++c.pulled >= c.total) {
      set(b, kHindex, uint32_t(haddr + pos));
      set(b, kHcycle, hcycle);
      set(b, kCindex, cindex);
      set(b, kCcycle, ccycle);
      mirror_index(b, uint32_t(haddr + pos));
      finish(b, c, true);
      return kNever;
    }
  }
  set(b, kHindex, uint32_t(haddr + pos));
  set(b, kHcycle, hcycle);
  set(b, kCindex, cindex);
  set(b, kCcycle, ccycle);
  mirror_index(b, uint32_t(haddr + pos));
  // A fed channel waits for its core's words (their arrival steps it
  // again); an on-demand one looks at the host's index again later.
  if (gated) return src ? kNever : now + kDemandPollUs;
  return due_of(c, rate, xbytes);
}

std::optional<CoreAt> DmaEngine::core_of(uint32_t b) const {
  const int32_t type = int32_t(w(b, kType));
  if (type != kCorePort && type != kMultiCorePort) return std::nullopt;
  const uint32_t feed = w(b, kFeed);
  const int kind = int((feed >> 8) & 0xFFu);
  if (kind < kFirstCoreFeed || kind > kLastCoreFeed) return std::nullopt;
  CoreAt at{int(feed & 0xFFu), kind - kFirstCoreFeed + 1, -1};
  if (type == kMultiCorePort) {
    // The data channel of a multi-core port (its master is the link
    // channel) names the bank by its port number.
    const int32_t port = int32_t(w(b, kPort));
    if (int32_t(w(b, kMaster)) <= 0 || port < 1) return std::nullopt;
    at.bank = ((port - 1) % kBanksPerWindow) / 2;
  }
  return at;
}

bool DmaEngine::core_running(const CoreAt& at) const {
  for (const auto& [core, running] : cores_)
    if (core == at && running()) return true;
  return false;
}

const CoreFeed* DmaEngine::feed_of(uint32_t b, bool input) const {
  const std::optional<CoreAt> at = core_of(b);
  if (!at) return nullptr;
  for (const CoreFeed& f : card_.desc().core_feeds)
    if ((input ? f.to : f.from) == *at) return &f;
  return nullptr;
}

std::deque<uint32_t>* DmaEngine::feed_target(uint32_t b) {
  const CoreFeed* f = feed_of(b, false);
  return f && core_running(f->from) ? &fed_[f->to] : nullptr;
}

std::deque<uint32_t>* DmaEngine::feed_source(uint32_t b) {
  const CoreFeed* f = feed_of(b, true);
  return f ? &fed_[f->to] : nullptr;
}

uint64_t DmaEngine::filled_units(uint32_t b, uint64_t hindex) const {
  const uint32_t reg = w(b, kAlg) & (Card::kWindowBytes - 4);
  const uint32_t host = card_.peek(reg);
  return (host - uint32_t(hindex)) & kHostIndexMask;
}

void DmaEngine::add_core(const CoreAt& at, std::function<bool()> running) {
  std::lock_guard lk(card_.mutex());
  cores_.emplace_back(at, std::move(running));
}

size_t DmaEngine::fed_words(const CoreAt& at) {
  std::lock_guard lk(card_.mutex());
  auto it = fed_.find(at);
  return it == fed_.end() ? 0 : it->second.size();
}

std::optional<uint32_t> DmaEngine::virtual_transfer(uint32_t b) {
  const int ch = channel_of(b);
  auto it = chans_.find(ch);
  if (!ch || it == chans_.end() || !it->second.running || w(b, kHaddr) != 0) return 0u;
  Chan& c = it->second;
  now_ = present();
  run(b, c, now_);
  const bool input = int32_t(w(b, kDir)) < 0;
  if (!input) {
    // Words the host wrote for the previous transfer.
    for (uint32_t v : card_.take_from_host())
      if (c.consumed.size() < kKeepWords) c.consumed.push_back(v);
  }
  // One transfer through the FIFO at a time: the last one has not been
  // moved in full yet.
  if (!fifo_out_.empty() || fifo_in_left_ > 0) return 0u;
  if (c.done <= c.pulled) return 0u;
  const uint64_t units = xfer_units(b, true), hsize = w(b, kHsize);
  const uint32_t words = uint32_t(units * (series5() ? 64 : 4) / 4);
  if (units == 0 || hsize == 0) return 0u;
  if (c.miss > 0) {
    --c.miss;
    ++c.pulled;
    c.ramp += words;
    set(b, kMiss, w(b, kMiss) + 1);
    return 0u;
  }
  if (input) {
    if (!card_.to_host_empty()) return 0u;
    for (uint32_t k = 0; k < words; ++k) fifo_out_.push_back(c.ramp++);
    fifo_ch_ = ch;
    fifo_moved();
  } else {
    fifo_ch_ = ch;
    fifo_in_left_ = words;
  }
  uint64_t hindex = w(b, kHindex);
  if (hindex >= hsize) hindex = 0;
  hindex += units;
  if (hindex >= hsize) {
    hindex = 0;
    set(b, kHcycle, w(b, kHcycle) + 1);
  }
  set(b, kHindex, uint32_t(hindex));
  ++c.pulled;
  if (c.total && c.pulled >= c.total) finish(b, c, true);
  return uint32_t(units);
}

namespace {
std::atomic<uint64_t> g_stepped_ns{0};

// Adds the host time of its scope to g_stepped_ns when on.
class StepTimer {
public:
  explicit StepTimer(bool on) : on_(on) {
    if (on_) from_ = std::chrono::steady_clock::now();
  }
  ~StepTimer() {
    if (!on_) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - from_);
    g_stepped_ns.fetch_add(uint64_t(ns.count()), std::memory_order_relaxed);
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

private:
  bool on_;
  std::chrono::steady_clock::time_point from_;
};
} // namespace

uint64_t DmaEngine::stepped_ns() { return g_stepped_ns.load(std::memory_order_relaxed); }

void DmaEngine::step(uint64_t now) {
  const StepTimer timing(!realtime());
  std::lock_guard lk(card_.mutex());
  now_ = now;
  const bool timed = timer_ && !realtime();
  const Faults f = card_.faults();
  if (f.silent || f.reset_request) {
    // Nothing moves until the faults change (which wakes the engine).
    if (timed) timer_->cancel();
    return;
  }
  const std::vector<uint32_t> live = live_blocks();
  for (auto& [ch, c] : chans_)
    if ((c.running || c.armed) && std::find(live.begin(), live.end(), block_of(ch)) == live.end())
      finish(block_of(ch), c, false);
  uint64_t next = os::VirtualClock::kNever;
  for (uint32_t a : live) {
    const int ch = channel_of(a);
    if (!ch) continue;
    Chan& c = chans_[ch];
    // Card type 9 runs a channel whose registers are set until they are
    // cleared; registers written anew start it again.
    const int32_t todo = type9() ? kContinuous : int32_t(w(a, kToDo));
    if (type9() && std::exchange(engine_regs_[ch].written, false) && c.running) finish(a, c, false);
    if (!c.running && !c.armed) {
      if (todo != 0 && !stalled_) start(a, c, todo, now);
    } else if (todo == 0) {
      finish(a, c, false);
      continue;
    } else if (c.armed && todo != -1) {
      start(a, c, todo, now);
    }
    if (c.running) next = std::min(next, run(a, c, now));
  }
  // Words a core got in this pass reach the input channels it feeds now.
  while (fed_more_) {
    fed_more_ = false;
    for (uint32_t a : live) {
      const int ch = channel_of(a);
      auto it = chans_.find(ch);
      if (!ch || it == chans_.end() || !it->second.running || int32_t(w(a, kDir)) >= 0 || !feed_source(a)) continue;
      next = std::min(next, run(a, it->second, now));
    }
  }
  if (!timed) return;
  if (next == os::VirtualClock::kNever) timer_->cancel();
  else timer_->at(std::max(next, now + 1));
}

void DmaEngine::start_realtime(double bps) {
  stop_realtime();
  set_rate(bps);
  rt_run_ = true;
  if (timer_) timer_->cancel();
  rt_ = std::thread([this] {
    while (rt_run_.load()) {
      step(host_now_us());
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
}

void DmaEngine::stop_realtime() {
  const bool was = rt_run_.exchange(false);
  if (rt_.joinable()) rt_.join();
  if (was) wake();
}

bool DmaEngine::realtime() const { return rt_run_.load(); }

} // namespace qor::sim
