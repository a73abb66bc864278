// The simulated QSFP network engine: registers, memory, commands, the wire
// and the hosts on it.
#include "platform/sim/net/nio.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/boot/bootsim.h"
#include "platform/sim/boot/softsim.h"
#include "platform/sim/card.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/net/sequencer.h"
#include "platform/sim/ports.h"

namespace qor::sim::net {

namespace {

constexpr uint32_t kCmdMark = 0x5A70, kAckMark = 0x7A700000u;
constexpr uint32_t kCommandWord = 4, kSend = 256, kIgmp = 512, kFlow = 1024;
constexpr uint32_t kWindow = 0x500;
constexpr uint32_t kPortRegs = 0x508102, kOutCount = 0x520000, kPortControl = 0x508000;
constexpr uint32_t kPortReset = 0x800000, kPortUp = 1;
constexpr uint32_t kBufIn = 32, kBufOut = 64; // the buffer's counter words, 4 bytes a channel

bool engine_address(uint32_t a) { return (a >= 0x500000 && a < 0x530000) || a == 0x1008004 || a == 0x1008018; }

uint16_t be16(const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); }
uint32_t be32(const uint8_t* b) { return uint32_t(be16(b)) << 16 | be16(b + 2); }
void put16(uint8_t* b, uint16_t v) {
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
void put32(uint8_t* b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b + 2, uint16_t(v));
}
void put_mac(uint8_t* b, uint64_t v) {
  for (int i = 0; i < 6; ++i) b[i] = uint8_t(v >> (8 * (5 - i)));
}
uint64_t get_mac(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | b[i];
  return v;
}
// The Internet checksum of n bytes (network order).
uint16_t inet_sum(const uint8_t* b, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) s += be16(b + i);
  if (n & 1) s += uint32_t(b[n - 1]) << 8;
  while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
  return uint16_t(~s);
}

} // namespace

NioEngine::NioEngine(Card& card) : card_(card) {
  if (os::VirtualClock* clock = card.clock())
    timer_ = std::make_unique<os::VirtualClock::Timer>(*clock, [this](uint64_t now) { tick(now); });
}

NioEngine::~NioEngine() = default;

uint64_t NioEngine::packet_ps(int node, int c) {
  constexpr uint64_t kDefault = 100000000; // 100 us
  const auto& blocks = nodes[size_t(node)].blocks;
  auto it = blocks.find(uint32_t(c) << 2);
  if (it == blocks.end()) return kDefault;
  // The three words sent just before the payload are a VITA-49 stream's
  // time stamp: its picoseconds over one packet, on a copy of the block.
  std::array<uint32_t, 256> w = it->second;
  int pc = int(w[1] & 0xFF) + 1, data = -1;
  for (int k = pc; k < 256; ++k)
    if (w[size_t(k)] & 0x80000000u) {
      data = k;
      break;
    }
  if (data < pc + 3) return kDefault;
  const int hi = int(w[size_t(data - 2)] & 0xFF), lo = int(w[size_t(data - 1)] & 0xFF);
  if ((w[size_t(data - 2)] >> 24) != 0x08 || (w[size_t(data - 1)] >> 24) != 0x08) return kDefault;
  auto swap = [](uint32_t x) { return (x >> 24) | (x >> 8 & 0xFF00) | (x << 8 & 0xFF0000) | (x << 24); };
  auto ps = [&](bool swapped) {
    const uint32_t h = w[size_t(hi)], l = w[size_t(lo)];
    return swapped ? uint64_t(swap(h)) << 32 | swap(l) : uint64_t(h) << 32 | l;
  };
  const uint64_t before[2] = {ps(false), ps(true)};
  uint32_t ramp = 0;
  Sequencer(w.data()).packet(ramp);
  constexpr uint64_t kSecond = 1000000000000ull;
  for (int swapped = 0; swapped < 2; ++swapped) {
    const uint64_t after = ps(swapped != 0);
    const uint64_t d = after >= before[swapped] ? after - before[swapped] : after + kSecond - before[swapped];
    if (before[swapped] < kSecond && after < kSecond && d > 0 && d < kSecond) return d;
  }
  return kDefault;
}

void NioEngine::armed(int node, int c, uint32_t value) {
  paces_.erase(std::remove_if(paces_.begin(), paces_.end(), [&](const Pace& p) { return p.node == node && p.c == c; }),
               paces_.end());
  if (value != 0 && paced && timer_) {
    const uint64_t step = packet_ps(node, c);
    paces_.push_back({node, c, card_.now() * 1000000ull + step, step});
  }
  rearm();
}

void NioEngine::count_out(int node, int c) {
  if (c < 0 || c > 7) return;
  Node& n = nodes[size_t(node)];
  ++n.out_packets[size_t(c)];
  const uint32_t v = ++n.buf_out[size_t(c)];
  std::memcpy(&n.mem[kBufOut + 4 * uint32_t(c)], &v, 4);
}

void NioEngine::count_in(int node, int c) {
  if (c < 0 || c > 7) return;
  Node& n = nodes[size_t(node)];
  n.regs[(kPortRegs | uint32_t(c) << 12) + 28] += 1;
  const uint32_t v = ++n.buf_in[size_t(c)];
  std::memcpy(&n.mem[kBufIn + 4 * uint32_t(c)], &v, 4);
}

// A port's reset clears its buffer counters and stops what is sent to it;
// the port coming up starts the feeds aimed at it.
void NioEngine::port_control(int node, int c, uint32_t value) {
  if (c < 0 || c > 7) return;
  Node& n = nodes[size_t(node)];
  if (value == kPortReset || value == kPortUp) {
    running_.erase(std::remove_if(running_.begin(), running_.end(),
                                  [&](const Running& r) {
                                    return r.k >= feeds.size() || (feeds[r.k].node == node && feeds[r.k].c == c);
                                  }),
                   running_.end());
  }
  if (value == kPortReset) {
    n.buf_in[size_t(c)] = n.buf_out[size_t(c)] = 0;
    std::memset(&n.mem[kBufIn + 4 * uint32_t(c)], 0, 4);
    std::memset(&n.mem[kBufOut + 4 * uint32_t(c)], 0, 4);
  }
  if (value == kPortUp && timer_) {
    for (size_t k = 0; k < feeds.size(); ++k)
      if (feeds[k].node == node && feeds[k].c == c && feeds[k].count > 0)
        running_.push_back({k, feeds[k].count, card_.now() + std::max<uint64_t>(1, feeds[k].pace_us)});
  }
  rearm();
}

// One packet of a feed: Ethernet, IPv4 and UDP to the port's own address
// (its MAC 5A:70 and the four octets), the payload a count.
void NioEngine::feed_packet(size_t k, uint64_t at_us) {
  const NioFeed& f = feeds[k];
  const uint32_t own = reg(f.node, (kPortRegs | uint32_t(f.c) << 12) + 4);
  const size_t payload = std::min<size_t>(f.bytes, 1472);
  std::vector<uint8_t> b(42 + payload, 0);
  put_mac(&b[0], 0x5A7000000000ull | own);
  put_mac(&b[6], 0x020000000000ull | f.from_ip);
  put16(&b[12], 0x0800);
  b[14] = 0x45;
  put16(&b[16], uint16_t(28 + payload));
  b[22] = 64;
  b[23] = 17;
  put32(&b[26], f.from_ip);
  put32(&b[30], own);
  put16(&b[24], inet_sum(&b[14], 20));
  put16(&b[34], 7000);
  put16(&b[36], 7000);
  put16(&b[38], uint16_t(8 + payload));
  const uint32_t seq = nodes[size_t(f.node)].buf_in[size_t(f.c)];
  for (size_t i = 0; i + 4 <= payload; i += 4) put32(&b[42 + i], seq);
  wire.send(at_us, std::move(b));
  count_in(f.node, f.c);
}

void NioEngine::rearm() {
  if (!timer_) return;
  uint64_t next = os::VirtualClock::kNever;
  for (const Pace& p : paces_) next = std::min(next, (p.next_ps + 999999) / 1000000);
  for (const Running& r : running_) next = std::min(next, r.next_us);
  if (next == os::VirtualClock::kNever) timer_->cancel();
  else timer_->at(next);
}

void NioEngine::tick(uint64_t now_us) {
  const uint64_t now_ps = now_us * 1000000ull;
  for (Pace& p : paces_) {
    // At most 100000 packets at once: a long wait does not flood the wire.
    for (int n = 0; p.next_ps <= now_ps && n < 100000; ++n) {
      run_at(p.node, p.c, (p.next_ps + 999999) / 1000000);
      p.next_ps += p.step_ps;
    }
    if (p.next_ps <= now_ps) p.next_ps = now_ps + p.step_ps;
  }
  for (Running& r : running_) {
    if (r.k >= feeds.size()) r.left = 0; // the feed was taken away
    if (r.left <= 0) continue;
    const uint64_t pace = std::max<uint64_t>(1, feeds[r.k].pace_us);
    for (; r.left > 0 && r.next_us <= now_us; --r.left, r.next_us += pace) feed_packet(r.k, r.next_us);
  }
  running_.erase(std::remove_if(running_.begin(), running_.end(), [](const Running& r) { return r.left <= 0; }),
                 running_.end());
  rearm();
}

std::optional<uint32_t> NioEngine::bus(const std::array<uint32_t, 5>& k) {
  const uint32_t a = k[1], len = k[3];
  if ((len >> 20) != 0 || (len & 0xFFFF & ~4u) != 0) return std::nullopt; // a select form
  const int node = int(len >> 16 & 0xFF);
  if (node >= kNodes || !engine_address(a)) return std::nullopt;
  Node& n = nodes[size_t(node)];
  const uint32_t c = a >> 12 & 0xF;
  if (len & 4) {
    writes.push_back({node, a, k[2]});
    n.regs[a] = k[2];
    if (a < 0x508000) {
      const uint32_t inst = a >> 10 & 3, word = (a & 0x3FF) >> 2;
      if ((a & 3) == 1 && word == 0 && k[2] == 33) context(node, int(c), card_.now());
      else if ((a & 3) == 0) n.blocks[c << 2 | inst][word] = k[2];
    }
    if (c < 8 && a == (kOutCount | c << 12) + 16 && k[2] == 0) n.out_packets[c] = 0;
    if (c >= 8 && a == (kPortControl | (c - 8) << 12)) port_control(node, int(c) - 8, k[2]);
    // The packet-type register of channel (a >> 12) - 8 arms or stops it.
    if (a >= 0x508000 && a < 0x510000 && (a & 0xFFF) == (kPortRegs & 0xFFF)) armed(node, int(c) - 8, k[2]);
    return 0u;
  }
  if (c < 8 && a == (kOutCount | c << 12)) return n.out_packets[c];
  auto it = n.regs.find(a);
  return it == n.regs.end() ? 0u : it->second;
}

uint32_t NioEngine::reg(int node, uint32_t address) const {
  const auto& r = nodes[size_t(node)].regs;
  auto it = r.find(address);
  return it == r.end() ? 0 : it->second;
}

uint32_t NioEngine::block(int node, int c, int i, int k) const {
  const auto& b = nodes[size_t(node)].blocks;
  auto it = b.find(uint32_t(c) << 2 | uint32_t(i));
  return it == b.end() || k < 0 || k > 255 ? 0 : it->second[size_t(k)];
}

bool NioEngine::send_words(int node, int c, const std::vector<uint32_t>& words, uint64_t at_us) {
  std::vector<uint8_t> b(4 * words.size());
  if (!words.empty()) std::memcpy(b.data(), words.data(), b.size());
  if (b.size() < 16) return false;
  const size_t len = size_t(b[0] | b[1] << 8);
  if (len < 16 || len > b.size()) return false;
  wire.send(at_us, std::vector<uint8_t>(b.begin() + 2, b.begin() + long(len)));
  count_out(node, c);
  return true;
}

int NioEngine::run_at(int node, int c, uint64_t at) {
  Node& n = nodes[size_t(node)];
  int sent = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    auto it = n.blocks.find(uint32_t(c) << 2 | i);
    if (it == n.blocks.end() || (it->second[1] >> 16) != 0x1002) continue;
    if (!(n.blocks[uint32_t(c) << 2][0] & 1)) continue;
    Sequencer seq(it->second.data());
    sent += send_words(node, c, seq.packet(n.ramp[size_t(c)]), at) ? 1 : 0;
    if (seq.context_due) sent += send_words(node, c, seq.context(), at) ? 1 : 0;
  }
  return sent;
}

int NioEngine::run(int node, int c, int count, uint64_t pace_us) {
  if (c < 0 || c > 7 || reg(node, kPortRegs | uint32_t(c) << 12) == 0) return 0;
  int sent = 0;
  const uint64_t t0 = card_.now();
  for (int k = 0; k < count; ++k) sent += run_at(node, c, t0 + uint64_t(k) * pace_us);
  return sent;
}

void NioEngine::context(int node, int c, uint64_t at_us) {
  Node& n = nodes[size_t(node)];
  auto it = n.blocks.find(uint32_t(c) << 2);
  if (c < 0 || c > 7 || it == n.blocks.end()) return;
  Sequencer seq(it->second.data());
  send_words(node, c, seq.context(), at_us);
}

uint8_t NioEngine::load(int node, uint32_t a) {
  deliver();
  const Node& n = nodes[size_t(node)];
  return a < n.mem.size() ? n.mem[a] : 0;
}

void NioEngine::store(int node, uint32_t a, uint8_t v) {
  Node& n = nodes[size_t(node)];
  if (a >= n.mem.size()) return;
  n.mem[a] = v;
  if (a == kCommandWord + 3) {
    uint32_t w = 0;
    std::memcpy(&w, &n.mem[kCommandWord], 4);
    if ((w >> 20) == (kCmdMark >> 4) && (w >> 16 & 0xF) != 0) command(node, w);
  }
}

void NioEngine::send(int node, int c, const uint8_t* area, size_t room) {
  const size_t len = size_t(area[0] | area[1] << 8);
  if (len < 16 || len > room) return;
  wire.send(card_.now(), std::vector<uint8_t>(area + 2, area + len));
  count_out(node, c);
  const std::vector<uint8_t>& f = wire.frames.back().bytes;
  const uint16_t type = be16(&f[12]);
  // ARP requests and echo requests reach the hosts.
  if (type == 0x0806 && f.size() >= 42 && be16(&f[20]) == 1) {
    const uint32_t target = be32(&f[38]);
    for (const NioHost& h : hosts) {
      if (!h.arp || h.ip != target) continue;
      std::vector<uint8_t> r(60, 0);
      put_mac(&r[0], get_mac(&f[22]));
      put_mac(&r[6], h.mac);
      put16(&r[12], 0x0806);
      put16(&r[14], 1);
      put16(&r[16], 0x0800);
      r[18] = 6;
      r[19] = 4;
      put16(&r[20], 2);
      put_mac(&r[22], h.claim_mac ? h.claim_mac : h.mac);
      put32(&r[28], h.claim_ip ? h.claim_ip : h.ip);
      std::memcpy(&r[32], &f[22], 10); // the asker's MAC and address
      answers_.push_back({card_.now() + h.delay_us, node, c, true, std::move(r), 18});
    }
  } else if (type == 0x0800 && f.size() >= 42 && f[23] == 1) {
    const size_t ihl = size_t(f[14] & 0xF) * 4, icmp = 14 + ihl;
    const size_t total = be16(&f[16]);
    if (icmp + 8 > f.size() || f[icmp] != 8 || total < ihl + 8 || 14 + total > f.size()) return;
    const uint32_t dst = be32(&f[30]);
    for (const NioHost& h : hosts) {
      if (!h.echo || h.ip != dst) continue;
      std::vector<uint8_t> r(f.begin(), f.begin() + long(14 + total));
      if (r.size() < 60) r.resize(60, 0);
      put_mac(&r[0], get_mac(&f[6]));
      put_mac(&r[6], h.mac);
      put32(&r[26], dst);
      put32(&r[30], be32(&f[26]));
      put16(&r[24], 0);
      put16(&r[24], inet_sum(&r[14], ihl));
      r[icmp] = 0;
      put16(&r[icmp + 2], 0);
      put16(&r[icmp + 2], inet_sum(&r[icmp], total - ihl));
      answers_.push_back({card_.now() + h.delay_us, node, c, false, std::move(r), uint32_t(icmp)});
    }
  }
}

void NioEngine::deliver() {
  const uint64_t now = card_.now();
  for (size_t i = 0; i < answers_.size();) {
    Answer& a = answers_[i];
    if (a.due > now) {
      ++i;
      continue;
    }
    wire.send(a.due, a.frame);
    Node& n = nodes[size_t(a.node)];
    const size_t count = std::min<size_t>(a.frame.size() - a.buffer_from, 64);
    std::memcpy(&n.mem[kSend], &a.frame[a.buffer_from], count);
    if (a.c >= 0 && a.c < 8) {
      const uint32_t r = kPortRegs | uint32_t(a.c) << 12;
      count_in(a.node, a.c);
      uint32_t& cnt = n.regs[r + 52];
      const int shift = a.arp ? 24 : 16;
      cnt = (cnt & ~(0xFu << shift)) | (((cnt >> shift) + 1) & 0xF) << shift;
    }
    answers_.erase(answers_.begin() + long(i));
  }
}

void NioEngine::command(int node, uint32_t word) {
  Node& n = nodes[size_t(node)];
  n.commands.push_back(word);
  const int cmd = int(word >> 16 & 0xF), c = int(word & 0xFFFF);
  if (c < 8) {
    uint8_t* mem = n.mem.data();
    switch (cmd) {
    case 1: send(node, c, mem + kIgmp + 64 * c, 64); break;
    case 2: {
      // The leave: the report's message with the leave word kept behind it.
      uint8_t area[64];
      std::memcpy(area, mem + kIgmp + 64 * c, 64);
      std::memcpy(area + 40, area + 48, 4);
      send(node, c, area, 64);
      break;
    }
    case 3: send(node, c, mem + kSend, 64); break;
    case 4: send(node, c, mem + kFlow + 128 * c, 128); break;
    default: break;
    }
  }
  if (!faults.no_ack) {
    const uint32_t ack = kAckMark | (word & 0xFFFFF);
    std::memcpy(&n.mem[kCommandWord], &ack, 4);
  }
}

std::shared_ptr<NioEngine> fit_nio_engine(Card& card, BootSim& boot) {
  auto e = std::make_shared<NioEngine>(card);
  std::weak_ptr<NioEngine> w = e;
  card.remove_command(8);
  card.set_command(8, [w](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    if (auto eng = w.lock())
      if (auto r = eng->bus(k)) return r;
    return pm_bus_command(c, k);
  });
  if (card.desc().niop >= 0) card.poke(0x98, 0x5A700000u | (uint32_t(card.desc().niop) & 0xFF));
  // Node 0: the byte port's window 0x500.
  auto soft = std::make_shared<MainSoft>();
  soft->window = kWindow;
  soft->load = [w](uint16_t a) -> uint8_t {
    auto eng = w.lock();
    return eng ? eng->load(0, a) : 0;
  };
  soft->store = [w](uint16_t a, uint8_t v) {
    if (auto eng = w.lock()) eng->store(0, a, v);
  };
  boot.windowed.push_back(soft);
  // Nodes 1 and 2: the soft processors of processor modules 1 and 2.
  const auto& pms = card.desc().pms;
  for (int site = 0; site < 2 && boot.pm_soft; ++site) {
    if (pms[size_t(site)].type < 3) continue;
    SoftProc& sp = boot.pm_soft->at(pm_chain_code(pms[size_t(site)].type, site));
    const int node = site + 1;
    sp.window = kWindow;
    sp.window_read = [w, node](uint32_t a, int nb) -> uint32_t {
      auto eng = w.lock();
      uint32_t v = 0;
      for (int i = 0; eng && i < nb; ++i) v |= uint32_t(eng->load(node, a + uint32_t(i))) << (8 * i);
      return v;
    };
    sp.window_write = [w, node](uint32_t a, uint32_t v, int nb) {
      if (auto eng = w.lock())
        for (int i = 0; i < nb; ++i) eng->store(node, a + uint32_t(i), uint8_t(v >> (8 * i)));
    };
  }
  return e;
}

} // namespace qor::sim::net
