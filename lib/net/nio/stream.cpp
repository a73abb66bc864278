// The DMA functions of network and RAM-disk devices over UDP.
//
// Input: each datagram is received straight into its place in the ring
// (scatter receive): the header and whatever lies behind the payload go to
// a packet buffer of the stream, the payload to the ring at the current
// position, its part past the ring's end to the ring's start (or nowhere on
// the last pass). A datagram that is set aside leaves nothing but the
// bytes of the place the next payload fills. Output: each packet is the
// header template and the ring's bytes gathered where they lie.
#include "net/nio/stream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

#include "hw/blocks.h"
#include "net/nio/ipaddr.h"
#include "net/nio/nio.h"
#include "net/nio/vrt.h"
#include "os/backend.h"
#include "os/clock.h"

namespace {

using namespace qor::hw;

constexpr int kDatagramMax = 9000;
constexpr int kParkMax = 144;     // numbers a packet may run ahead
constexpr int kParkWait = 72;     // packets parked before a gap is declared lost
constexpr uint32_t kOuiDefault = 0x104D77;
constexpr uint64_t kEmptyPollUs = 1000;

enum Mode : int { kAuto = -1, kNone = 0, kEth = 1, kUdp = 2, kQor = 3, kSdds = 4, kVrt = 5, kVrtl = 6, kVrtw = 7,
                  kVrtx = 8, kVrtd = 9 };

bool vita(int mode) { return mode >= kVrt && mode <= kVrtd; }

int header_bytes(int mode) {
  switch (mode) {
  case kUdp: return 0;
  case kQor: return 64;
  case kSdds: return 56;
  case kVrt: return 28;
  case kVrtl:
  case kVrtw: return 24;
  case kVrtx: return 20;
  case kVrtd: return 28;
  default: return 64;
  }
}

int trailer_bytes(int mode) { return mode == kVrt || mode == kVrtx ? 4 : 0; }

// Modes whose packets the input reads.
bool has_reader(int mode) { return mode >= kUdp && mode <= kVrtd; }

// Width of the sequence field in bits (0: none).
int sequence_bits(int mode) {
  if (mode == kQor) return 32;
  if (mode == kSdds) return 16;
  if (vita(mode)) return 4;
  return 0;
}

// Per stream socket: the channel streamed and what was set aside.
struct SockState {
  std::atomic<int> channel{0};
  std::atomic<uint64_t> foreign{0}, length{0}, late{0}, signature{0}, context{0}, missing{0};
  void reset(int ch) {
    channel = ch;
    foreign = length = late = signature = context = missing = 0;
  }
};
SockState states[qor::nio::kSockets];

SockState* state_of(int sock) { return sock > 0 && sock < qor::nio::kSockets ? &states[sock] : nullptr; }

std::atomic_ref<int32_t> word(QUBSTRUCT* p, int ch, int w) { return std::atomic_ref<int32_t>(p->dmac[ch - 1][w]); }

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
uint64_t be64(const uint8_t* b) { return uint64_t(be32(b)) << 32 | be32(b + 4); }
void put_be32(uint8_t* b, uint32_t v) {
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}
double get_double(const uint8_t* b) {
  double d;
  std::memcpy(&d, b, 8);
  return d;
}

void swap16(uint8_t* b, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) std::swap(b[i], b[i + 1]);
}

// Bytes per element of the channel: Bits / 8, or -Bits / 4 for complex
// samples; at least 1.
int element_bytes(int bits) { return std::max(1, bits < 0 ? -bits / 4 : bits / 8); }

// The channel's words as a run of the stream reads them.
struct Chan {
  QUBSTRUCT* p;
  int ch;
  int32_t hsize;
  int bpe;
  int dir;
  uint8_t* ring;
  int64_t elements(int32_t hindex, int32_t hcycle) const {
    return (int64_t(hcycle) * hsize + hindex) * 4 / bpe;
  }
};

// Advances the ring position by the bytes given: true when the run ends
// (the last pass is complete).
bool advance(const Chan& c, int64_t bytes) {
  if (bytes <= 0) return false;
  auto hindex = word(c.p, c.ch, Hindex), hcycle = word(c.p, c.ch, Hcycle), todo = word(c.p, c.ch, ToDo);
  int64_t at = hindex.load() + bytes / 4;
  bool ended = false;
  while (at >= c.hsize) {
    at -= c.hsize;
    hcycle.fetch_add(1);
    int32_t t = todo.load();
    while (t > 0 && !todo.compare_exchange_weak(t, t - 1)) {}
    if (t == 1 || t == 0) {
      ended = true;
      break;
    }
  }
  hindex.store(int32_t(at));
  if (ended) word(c.p, c.ch, Stat).store(0);
  return ended;
}

// ---------------------------------------------------------------- templates

void fill_template(QUBSTRUCT* p, int bits, int pktlen) {
  uint8_t h[64] = {};
  const int mode = p->pktmode;
  const int bpe = element_bytes(bits);
  const uint32_t n = uint32_t(std::abs(bits));
  const bool complex = bits < 0;
  const uint32_t sid = uint32_t(qub_getintflagdef(p, "SID", 0));
  const uint32_t oui = p->ouid > 0 ? uint32_t(p->ouid) : kOuiDefault;
  const uint32_t c = complex ? 0xA200 : 0x8200;
  const uint32_t b = n - 1;
  const uint32_t len = uint32_t(pktlen);
  switch (mode) {
  case kQor: {
    std::memcpy(h, "efg", 4);
    const uint32_t per = len / uint32_t(bpe);
    std::memcpy(h + 8, &per, 4);
    h[18] = 'E';
    h[19] = uint8_t(bpe);
    h[20] = complex ? 'C' : 'S';
    h[21] = n == 32 ? 'L' : n == 16 ? 'I' : 'B';
    break;
  }
  case kSdds:
    h[0] = n <= 4 ? 0x80 : n <= 8 ? 0x81 : n <= 16 ? 0x82 : 0;
    h[1] = uint8_t(n);
    break;
  case kVrt:
    put_be32(h, 0x1C600000 + (len + 32) / 4);
    put_be32(h + 4, sid);
    put_be32(h + 8, oui);
    put_be32(h + 12, c | b);
    break;
  case kVrtl:
    put_be32(h, 0x08600000 + (len + 24) / 4);
    put_be32(h + 4, oui);
    put_be32(h + 8, (sid << 16) | c | b);
    break;
  case kVrtw:
    put_be32(h, 0x08600000 + (len + 24) / 4);
    put_be32(h + 4, oui);
    put_be32(h + 8, (complex ? 0xE200u : 0xC200u) | b);
    break;
  case kVrtx:
    put_be32(h, 0x14600000 + (len + 24) / 4);
    put_be32(h + 4, sid);
    break;
  case kVrtd:
    put_be32(h, 0x18600000 + (len + 28) / 4);
    put_be32(h + 4, sid);
    put_be32(h + 8, 0x006A621E);
    put_be32(h + 12, c | b);
    break;
  default: break;
  }
  std::memcpy(p->streamHeader, h, sizeof h);
}

// The template's packet counter, one on.
void next_count(QUBSTRUCT* p) {
  auto* h = reinterpret_cast<uint8_t*>(p->streamHeader);
  if (p->pktmode == kQor) {
    uint32_t n;
    std::memcpy(&n, h + 4, 4);
    ++n;
    std::memcpy(h + 4, &n, 4);
  } else if (p->pktmode == kSdds) {
    const uint16_t s = uint16_t(((h[2] << 8) | h[3]) + 1);
    h[2] = uint8_t(s >> 8);
    h[3] = uint8_t(s);
  } else if (vita(p->pktmode)) {
    const uint32_t w = be32(h);
    put_be32(h, (w & ~0xF0000u) | ((((w >> 16) & 0xF) + 1) & 0xF) << 16);
  }
}

// ------------------------------------------------------------------- output

int run_output(QUBSTRUCT* p, const Chan& c) {
  const int mode = p->pktmode;
  const int hdr = header_bytes(mode), trl = trailer_bytes(mode);
  const int len = p->pktlen;
  const bool swap = qub_getintflagdef(p, "SWAP", 0) != 0;
  const double rate = double(word(p, c.ch, Rate).load());
  const double start = p->stime;
  const double target = (qub_time() - start) * rate * c.bpe;
  static const uint8_t zeros[8] = {};
  std::vector<uint8_t> bounce(swap ? size_t(len) : 0);
  auto* tmpl = reinterpret_cast<uint8_t*>(p->streamHeader);
  const int64_t ring_bytes = int64_t(c.hsize) * 4;
  for (;;) {
    if (word(p, c.ch, ToDo).load() == 0) return 0;
    const int32_t hindex = word(p, c.ch, Hindex).load(), hcycle = word(p, c.ch, Hcycle).load();
    if (double((int64_t(c.hsize) * hcycle + hindex) * 4) >= target) return 0;
    if (mode == kQor) {
      const double soff = std::atomic_ref<double>(p->soff).load();
      if (soff >= 0) {
        tmpl[23] = 1;
        const double off = soff - double(c.elements(hindex, hcycle));
        std::memcpy(tmpl + 24, &off, 8);
        const double w = std::atomic_ref<double>(p->wsec).load(), f = std::atomic_ref<double>(p->fsec).load();
        std::memcpy(tmpl + 32, &w, 8);
        std::memcpy(tmpl + 40, &f, 8);
      } else {
        tmpl[23] = 0;
      }
    }
    const int64_t at = int64_t(hindex) * 4;
    const int64_t first = std::min<int64_t>(len, ring_bytes - at);
    iovec parts[4];
    int n = 0;
    if (hdr > 0) parts[n++] = {tmpl, size_t(hdr)};
    if (swap) {
      std::memcpy(bounce.data(), c.ring + at, size_t(first));
      std::memcpy(bounce.data() + first, c.ring, size_t(len - first));
      swap16(bounce.data(), bounce.size());
      parts[n++] = {bounce.data(), size_t(len)};
    } else {
      parts[n++] = {c.ring + at, size_t(first)};
      if (first < len) parts[n++] = {c.ring, size_t(len - first)};
    }
    if (trl > 0) parts[n++] = {const_cast<uint8_t*>(zeros), size_t(trl)};
    const long sent = qor::nio::send_gather(p->ssock, 0, parts, n, 0);
    if (sent < 0) return 0;
    if (sent == long(hdr + len + trl)) {
      next_count(p);
      if (advance(c, len)) return 0;
    }
  }
}

// -------------------------------------------------------------------- input

// The park list: sequence numbers received ahead of the expected one, each
// once, at most kParkMax.
struct Parked {
  uint32_t n[kParkMax];
  int count = 0;
  bool has(uint32_t s) const { return std::find(n, n + count, s) != n + count; }
  bool add(uint32_t s) {
    if (has(s) || count >= kParkMax) return false;
    n[count++] = s;
    return true;
  }
  bool take(uint32_t s) {
    for (int i = 0; i < count; ++i)
      if (n[i] == s) {
        n[i] = n[--count];
        return true;
      }
    return false;
  }
  void clear() { count = 0; }
};

// Copies len bytes within the ring from byte offset from to byte offset to,
// each wrapping at the ring's end; with last (the last pass) nothing goes
// past the end.
void ring_copy(uint8_t* ring, int64_t size, int64_t from, int64_t to, int64_t len, bool last) {
  for (int64_t i = 0; i < len; ++i) {
    const int64_t t = to + i;
    if (last && t >= size) break;
    ring[t % size] = ring[(from + i) % size];
  }
}
void ring_zero(uint8_t* ring, int64_t size, int64_t at, int64_t len, bool last) {
  for (int64_t i = 0; i < len; ++i) {
    if (last && at + i >= size) break;
    ring[(at + i) % size] = 0;
  }
}

int run_input(QUBSTRUCT* p, const Chan& c, SockState& st) {
  const int mode = p->pktmode;
  if (!has_reader(mode)) {
    std::printf("Network PKTMODE=%d not coded yet\n", mode);
    word(p, c.ch, Stat).store(0);
    return 0;
  }
  const int hdr = header_bytes(mode), trl = trailer_bytes(mode);
  const int len = p->pktlen;
  const uint32_t seqx = uint32_t(qub_getintflagdef(p, "SEQX", 1));
  const bool swap = qub_getintflagdef(p, "SWAP", 0) != 0;
  const int bits = sequence_bits(mode);
  const uint32_t space_mask = bits == 32 ? 0xFFFFFFFFu : bits > 0 ? (1u << bits) - 1 : 0;
  // Numbers a packet may run ahead (and behind, as late): 144, or less than
  // half the number space of a short field.
  const uint32_t window = bits == 0 ? 0 : bits >= 16 ? uint32_t(kParkMax) : (space_mask + 1) / 2 - 1;
  const int wait = bits >= 16 ? kParkWait : int(window + 1) / 2;
  const int64_t ring_bytes = int64_t(c.hsize) * 4;
  sockaddr_in want{};
  uint32_t peer_ip = p->cardip;
  {
    char conn[QUB_FLAGVAL + 1] = {};
    if (qub_getstrflag(p, "IPCONN", conn, 0) > 0) {
      uint32_t ip = 0;
      if (numeric_ip(conn, &ip, nullptr) > 0 && (ip & 0xF0) != 0xE0) peer_ip = ip;
    }
  }
  auto* pb = reinterpret_cast<uint8_t*>(&want.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) pb[i] = uint8_t(peer_ip >> (8 * i));

  std::vector<uint8_t> head(size_t(std::max(hdr, 1)));
  std::vector<uint8_t> tail(static_cast<size_t>(kDatagramMax));
  Parked parked;
  bool seen = false;
  std::atomic_ref<uint32_t> expected(p->sseq);
  auto& b = qor::backend();
  const bool verbose0 = (p->verbose & 1) != 0, verbose1 = (p->verbose & 2) != 0;
  const int sock = p->ssock;
  for (;;) {
    const int32_t todo = word(p, c.ch, ToDo).load();
    if (todo == 0) return 0;
    const bool last = todo == 1;
    const int32_t hindex = word(p, c.ch, Hindex).load();
    const int64_t at = int64_t(hindex) * 4;
    // The payload's place: the ring at P, wrapping to its start (not on the
    // last pass); the trailer and any excess behind it.
    const int64_t first = std::min<int64_t>(len, ring_bytes - at);
    iovec parts[4];
    int n = 0;
    if (hdr > 0) parts[n++] = {head.data(), size_t(hdr)};
    parts[n++] = {c.ring + at, size_t(first)};
    if (first < len) parts[n++] = last ? iovec{tail.data(), size_t(len - first)} : iovec{c.ring, size_t(len - first)};
    const size_t spill = first < len && last ? size_t(len - first) : 0;
    parts[n++] = {tail.data() + spill, tail.size() - spill};
    sockaddr_in from{};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = parts;
    m.msg_iovlen = size_t(n);
    const long got = b.sock_recvmsg(sock, m, MSG_DONTWAIT);
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        perrn("recvfrom");
        word(p, c.ch, Stat).store(0);
        return 0;
      }
      qor::Clock& clk = qor::clock();
      if (clk.is_virtual()) clk.sleep_us(kEmptyPollUs);
      else qor::nio::wait_input(sock, kEmptyPollUs);
      continue;
    }
    // With no peer named (no card address, no IPCONN) every sender counts.
    if (want.sin_addr.s_addr != INADDR_ANY && from.sin_addr.s_addr != want.sin_addr.s_addr) {
      st.foreign.fetch_add(1);
      continue;
    }
    if (vita(mode) && got >= 4 && (be32(head.data()) >> 28) == 4) {
      if (verbose0) {
        // The packet in one piece for the dump, from where its parts went.
        std::vector<uint8_t> whole(static_cast<size_t>(got));
        size_t done = 0;
        for (int i = 0; i < n && done < whole.size(); ++i) {
          const size_t k = std::min(parts[i].iov_len, whole.size() - done);
          std::memcpy(whole.data() + done, parts[i].iov_base, k);
          done += k;
        }
        qor::net::dump_vrt_bytes(whole.data(), whole.size());
      }
      st.context.fetch_add(1);
      continue;
    }
    if (got != long(hdr + len + trl)) {
      st.length.fetch_add(1);
      continue;
    }
    const int64_t elements = c.elements(hindex, word(p, c.ch, Hcycle).load());
    uint32_t s = 0;
    bool sets_time = false;
    double wsec = 0, fsec = 0, soff = 0;
    const uint8_t* h = head.data();
    if (mode == kQor) {
      if (std::memcmp(h, "efg", 4) != 0) {
        uint32_t sig;
        std::memcpy(&sig, h, 4);
        std::printf("Not QOR Packet Sig=%08x\n", sig);
        st.signature.fetch_add(1);
        continue;
      }
      std::memcpy(&s, h + 4, 4);
      wsec = get_double(h + 32);
      fsec = get_double(h + 40);
      const int8_t flag = int8_t(h[23]);
      soff = flag < 0 ? double(flag) : double(elements) + get_double(h + 24);
    } else if (vita(mode)) {
      const uint32_t w0 = be32(h);
      s = (w0 >> 16) & 0xF;
      const int ts = mode == kVrt || mode == kVrtd ? 16 : mode == kVrtx ? 8 : 12;
      wsec = double(be32(h + ts));
      fsec = double(be64(h + ts + 4)) * 1e-12;
      soff = double(elements);
    } else if (mode == kSdds) {
      s = uint32_t(h[2]) << 8 | h[3];
      uint64_t t;
      std::memcpy(&t, h + 8, 8);
      wsec = double(t / 4000000000ull);
      fsec = double(t % 4000000000ull) / 4e9;
      soff = -1;
    }
    if (swap) {
      swap16(c.ring + at, size_t(first));
      if (first < len && !last) swap16(c.ring, size_t(len - first));
    }
    uint32_t e = expected.load();
    if (bits > 0 && !seen) e = s;
    e &= bits > 0 ? space_mask : 0xFFFFFFFFu;
    const bool in_order = bits == 0 || s == e;
    if (bits > 0 && (in_order || !seen)) sets_time = true;
    seen = true;
    if (sets_time) {
      std::atomic_ref<double>(p->wsec).store(wsec);
      std::atomic_ref<double>(p->fsec).store(fsec);
      std::atomic_ref<double>(p->soff).store(soff);
    }
    int64_t move = 0;
    if (bits == 0) {
      move = len;
    } else if (in_order) {
      e = (s + seqx) & space_mask;
      move = len;
    } else if (seqx == 0) {
      if (verbose1)
        std::printf("Seq seq=%08x count=%08x addr=%08x len=%d:%d ty=%d\n", s, e, p->cardip, hdr, len, mode);
      e = (e + 1) & space_mask;
      move = len;
    } else {
      const uint32_t ahead = (s - e) & space_mask, behind = (e - s) & space_mask;
      const uint32_t places = ahead / seqx;
      if (behind >= 1 && behind <= window * seqx) {
        // From the past: a late packet or a repeat of one taken.
        st.late.fetch_add(1);
        continue;
      }
      // A place a ring or more ahead (or one whose payload would reach back
      // round to this one) cannot be kept: the stream starts again there.
      if (ahead > window * seqx || ahead % seqx != 0 || int64_t(places + 1) * len > ring_bytes) {
        std::printf("Seq gap=%d at seq=%08x on adr=%08x\n", int(ahead), e, p->cardip);
        e = (s + seqx) & space_mask;
        parked.clear();
        move = len;
      } else if (parked.has(s)) {
        st.late.fetch_add(1);
        continue;
      } else {
        ring_copy(c.ring, ring_bytes, at, at + int64_t(places) * len, len, last);
        if (parked.count >= wait) {
          std::printf("Seq missing at seq=%08x on adr=%08x\n", e, p->cardip);
          st.missing.fetch_add(1);
          ring_zero(c.ring, ring_bytes, at, len, last);
          e = (e + seqx) & space_mask;
          move = len;
        } else if (verbose0) {
          std::printf("Seq reorder oop[%d]=%08x on adr=%08x\n", parked.count, s, p->cardip);
        }
        parked.add(s);
      }
    }
    if (bits > 0 && seqx > 0)
      while (parked.take(e)) {
        move += len;
        e = (e + seqx) & space_mask;
      }
    expected.store(e);
    if (advance(c, move)) return 0;
  }
}

void* thread_body(void* arg) {
  netRun(static_cast<QUBSTRUCT*>(arg));
  return nullptr;
}

// The channel whose start is calling netStart.
thread_local int pending_channel = 0;

bool chan_of(QUBSTRUCT* p, Chan& c) {
  SockState* st = state_of(p->ssock);
  if (st == nullptr) return false;
  const int ch = st->channel.load();
  if (ch < 1 || ch > QUB_MAXDMAC) return false;
  const int32_t* b = p->dmac[ch - 1];
  c = {p, ch, b[Hsize], element_bytes(b[Bits]), b[Dir], static_cast<uint8_t*>(p->cbuf[ch - 1])};
  return c.ring != nullptr && c.hsize > 0;
}

// Start of a channel (functions 1, -2, -20): 0, or -1 when refused.
int start(QUBSTRUCT* p, int ch, int func) {
  int32_t* b = p->dmac[ch - 1];
  const bool input = b[Dir] < 0;
  if (p->ssock > 0 || p->sthread != 0) netStop(p);
  word(p, ch, Hindex).store(0);
  word(p, ch, Hcycle).store(0);
  word(p, ch, ToDo).store(func);
  char addr[QUB_FLAGVAL + 1] = {};
  qub_getstrflag(p, "ADDR", addr, 0);
  if (p->ipsock <= 0) p->ipsock = qub_getintflagdef(p, "IPSOCK", 7000);
  const int nport = qub_getintflagdef(p, "NPORT", input ? p->ipsock : 8000 + 10 * p->devno + b[Port]);
  char conn[QUB_FLAGVAL + 1] = {};
  char text[2 * QUB_FLAGVAL + 64];
  if (qub_getstrflag(p, "IPCONN", conn, 0) > 0)
    std::snprintf(text, sizeof text, "udp:%s:%d/%s:%d", addr, nport, conn, p->ipsock);
  else
    std::snprintf(text, sizeof text, "udp:%s:%d/%d.%d.%d.%d:%d", addr, nport, int(p->cardip & 0xFF),
                  int((p->cardip >> 8) & 0xFF), int((p->cardip >> 16) & 0xFF), int(p->cardip >> 24), p->ipsock);
  std::atomic_ref<double>(p->soff).store(-1);
  std::atomic_ref<double>(p->wsec).store(0);
  std::atomic_ref<double>(p->fsec).store(0);
  const double now = qub_time();
  p->stime = now;
  p->sfrac = now - std::floor(now);
  p->pktlen = qub_getintflagdef(p, "PKTLEN", 1024);
  std::atomic_ref<uint32_t>(p->sseq).store(0);
  // What the ring and the datagram can hold.
  const int hdr = header_bytes(p->pktmode), trl = trailer_bytes(p->pktmode);
  const int64_t ring_bytes = int64_t(b[Hsize]) * 4;
  if (p->pktlen <= 0 || p->pktlen % 4 != 0 || p->pktlen > kDatagramMax - hdr - trl || p->pktlen > ring_bytes) {
    std::printf("Err: PKTLEN=%d must be a positive multiple of 4 of at most %d bytes\n", p->pktlen,
                int(std::min<int64_t>(kDatagramMax - hdr - trl, ring_bytes)));
    word(p, ch, ToDo).store(0);
    return -1;
  }
  if (p->cbuf[ch - 1] == nullptr || b[Hsize] <= 0) {
    std::printf("Err: DMA channel %d has no host ring\n", ch);
    word(p, ch, ToDo).store(0);
    return -1;
  }
  if (input && !has_reader(p->pktmode)) {
    std::printf("Network PKTMODE=%d not coded yet\n", int(p->pktmode));
    word(p, ch, ToDo).store(0);
    return -1;
  }
  std::memset(p->streamHeader, 0, sizeof p->streamHeader);
  fill_template(p, b[Bits], p->pktlen);
  p->sindex[ch - 1] = 0;
  p->lastcycle[ch - 1] = 0;
  pending_channel = ch;
  const int r = netStart(p, text);
  pending_channel = 0;
  return r;
}

} // namespace

namespace qor::nio {

StreamDrops stream_drops(const QUBSTRUCT* p) {
  StreamDrops d;
  if (p == nullptr) return d;
  if (const SockState* st = state_of(p->ssock)) {
    d.foreign = st->foreign;
    d.length = st->length;
    d.late = st->late;
    d.signature = st->signature;
    d.context = st->context;
    d.missing = st->missing;
  }
  return d;
}

} // namespace qor::nio

extern "C" {

int netStart(QUBSTRUCT* p, const char* address) {
  if (p == nullptr) return -1;
  const int ch = pending_channel > 0 ? pending_channel : 1;
  const bool input = p->dmac[ch - 1][Dir] < 0;
  const int sock = nioOpen(address, 0, input ? 0x881 : 0x882);
  if (sock <= 0) {
    std::printf("Err: Opening socket for %s\n", address ? address : "");
    return -1;
  }
  if (SockState* st = state_of(sock)) st->reset(ch);
  p->ssock = sock;
  word(p, ch, Stat).store(1);
  if (!input) return 0;
  pthread_t t{};
  const int r = pthread_create(&t, nullptr, thread_body, p);
  if (r != 0) {
    std::printf("Err: Opening socket recv thread for %s\n", address ? address : "");
    return r;
  }
  pthread_setname_np(t, "qubstream"); // how the thread shows in ps, gdb and /proc
  static_assert(sizeof(pthread_t) <= sizeof p->sthread);
  p->sthread = uint64_t(t);
  return 0;
}

int netStop(QUBSTRUCT* p) {
  if (p == nullptr) return -1;
  int r = 0;
  SockState* st = state_of(p->ssock);
  if (st != nullptr) {
    // The thread ends at its next look at ToDo; without it the join would
    // wait for ever.
    const int ch = st->channel.load();
    if (ch >= 1 && ch <= QUB_MAXDMAC) {
      word(p, ch, ToDo).store(0);
      word(p, ch, Stat).store(0);
    }
  }
  if (p->sthread != 0) {
    r = pthread_join(pthread_t(p->sthread), nullptr);
    if (r != 0) std::printf("Err: Stopping socket recv thread\n");
    p->sthread = 0;
  }
  if (p->ssock > 0) {
    nioClose(p->ssock);
    p->ssock = 0;
  }
  return r;
}

int netRun(QUBSTRUCT* p) {
  if (p == nullptr) return 0;
  Chan c{};
  if (!chan_of(p, c)) return 0;
  if (word(p, c.ch, ToDo).load() == 0) return 0;
  if (c.dir > 0) return run_output(p, c);
  return run_input(p, c, *state_of(p->ssock));
}

int qub_dmafunc_stream(QUBSTRUCT* p, int dmac, int func) {
  if (p == nullptr) return -1;
  const int ch = dmac == 0 ? 1 : dmac;
  if (ch < 1 || ch > QUB_MAXDMAC) return -1;
  switch (func) {
  case 1:
  case -2:
  case -20: return start(p, ch, func);
  case 0:
  case -9:
    word(p, ch, ToDo).store(0);
    netStop(p);
    return 0;
  case -4:
  case -18: {
    if (p->dmac[ch - 1][Dir] > 0 && p->ssock > 0) netRun(p);
    const int32_t h = word(p, ch, Hindex).load();
    return func == -4 ? h * 4 : h / 16;
  }
  case -13: return word(p, ch, Stat).load();
  case -5: return word(p, ch, Hcycle).load();
  default: return 0;
  }
}

} // extern "C"
