// The DMA functions of network and RAM-disk devices over UDP.
//
// Input: datagrams are received in batches, each whole into a slot of the
// stream's batch buffer, then checked in turn and their payloads copied to
// their places in the ring (in order at the current position, or parked
// places ahead). The ring changes only at the places of the packets taken:
// a datagram set aside leaves no byte there, and nothing is written ahead
// of a packet's place on a guess of what comes.
// Output: batches of packets, each the header template and the ring's
// bytes gathered where they lie.
#include "net/nio/stream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

#include "hw/blocks.h"
#include "hw/pktmodes.h"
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
constexpr uint64_t kEmptyPollUs = 1000;
constexpr int kIdleWaitMaxMs = qor::os::VirtualClock::kIdleWaitMaxMs; // an idle stream's longest wait in virtual time
constexpr int kBatch = 64; // datagrams one socket call moves at most

// Bytes left as they come, not cleared: a stream's batch buffer (some
// 600 KiB) is written by each receive before it is read, and clearing it
// at every start cost more than a short run's receiving.
class Bytes {
public:
  // Room for at least n bytes (what it held is kept unless it grows).
  uint8_t* reserve(size_t n) {
    if (n > size_) {
      p_ = std::make_unique_for_overwrite<uint8_t[]>(n);
      size_ = n;
    }
    return p_.get();
  }

private:
  std::unique_ptr<uint8_t[]> p_;
  size_t size_ = 0;
};

// The facts of the packet modes (hw/pktmodes.h) the stream reads.
bool vita(int mode) { return packet_mode(mode).vita; }
int header_bytes(int mode) { return packet_mode(mode).header_bytes; }
int trailer_bytes(int mode) { return packet_mode(mode).trailer_bytes; }
bool has_reader(int mode) { return packet_mode(mode).readable; }
// Width of the sequence field in bits (0: none).
int sequence_bits(int mode) { return packet_mode(mode).sequence_bits; }

// What a handle's input stream set aside since its start, kept after the
// stop until the next start or the close; one record per handle that
// streamed (a handle streams one channel at a time).
struct Aside {
  std::atomic<int> channel{0};
  std::atomic<uint64_t> n[QUB_ASIDE_KINDS]{};
  std::atomic<uint32_t> said{0}; // kinds already told in this stream
  void reset(int ch) {
    channel = ch;
    for (auto& k : n) k = 0;
    said = 0;
  }
  // The datagrams set aside: neither the context packets (left out as the
  // mode has them) nor the places zero-filled.
  uint64_t set_aside() const {
    uint64_t t = 0;
    for (int k = 0; k < QUB_ASIDE_KINDS; ++k)
      if (k != QUB_ASIDE_CONTEXT && k != QUB_ASIDE_MISSING) t += n[k].load();
    return t;
  }
};
struct AsideRecord {
  const QUBSTRUCT* owner;
  Aside aside;
  // The batch buffer of the handle's input stream, kept from one start to
  // the next: made and given back at every start it cost more than a short
  // run's receiving. Taken by one run at a time.
  Bytes batch;
  std::atomic<bool> batch_taken{false};
  // Counts the batches the input stream took (and its ends), so a status
  // read can tell a later sleep what it saw: in virtual time a caller that
  // waits for data then waits for the stream for real.
  std::atomic<uint64_t> moves{0};
  std::mutex moved_m;
  std::condition_variable moved_cv;
  void moved() {
    {
      std::lock_guard<std::mutex> g(moved_m);
      moves.fetch_add(1);
    }
    moved_cv.notify_all();
  }
};
std::mutex asides_m;
std::vector<std::unique_ptr<AsideRecord>> asides; // guarded by asides_m

// The handle's record (made when create is set), or null. A record lives
// until the handle's close, after its stream thread has ended.
AsideRecord* record_of(const QUBSTRUCT* p, bool create) {
  std::lock_guard<std::mutex> g(asides_m);
  for (auto& r : asides)
    if (r->owner == p) return r.get();
  if (!create) return nullptr;
  asides.push_back(std::make_unique<AsideRecord>());
  asides.back()->owner = p;
  return asides.back().get();
}
// Waits up to ms milliseconds for the input stream of handle key to take a
// batch or end after mark: 1 when it has, 0 when not, -1 when the handle
// has no stream running.
int await_stream(const void* key, uint64_t mark, int ms) {
  const auto* p = static_cast<const QUBSTRUCT*>(key);
  AsideRecord* r = record_of(p, false);
  if (r == nullptr || p->sthread == 0) return -1;
  std::unique_lock<std::mutex> lk(r->moved_m);
  return r->moved_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return r->moves.load() != mark; }) ? 1 : 0;
}

Aside* aside_of(const QUBSTRUCT* p, bool create) {
  AsideRecord* r = record_of(p, create);
  return r != nullptr ? &r->aside : nullptr;
}

// Per stream socket: the channel streamed.
struct SockState {
  std::atomic<int> channel{0};
};
SockState states[qor::net::nio::kSockets];

SockState* state_of(int sock) { return sock > 0 && sock < qor::net::nio::kSockets ? &states[sock] : nullptr; }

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
  const uint32_t oui = p->ouid > 0 ? uint32_t(p->ouid) : kPktOuiDefault;
  const uint32_t c = complex ? 0xA200 : 0x8200;
  const uint32_t b = n - 1;
  const uint32_t len = uint32_t(pktlen);
  switch (mode) {
  case kPktQor: {
    std::memcpy(h, "efg", 4);
    const uint32_t per = len / uint32_t(bpe);
    std::memcpy(h + 8, &per, 4);
    h[18] = 'E';
    h[19] = uint8_t(bpe);
    h[20] = complex ? 'C' : 'S';
    h[21] = n == 32 ? 'L' : n == 16 ? 'I' : 'B';
    break;
  }
  case kPktSdds:
    h[0] = n <= 4 ? 0x80 : n <= 8 ? 0x81 : n <= 16 ? 0x82 : 0;
    h[1] = uint8_t(n);
    break;
  case kPktVrt:
    put_be32(h, 0x1C600000 + (len + 32) / 4);
    put_be32(h + 4, sid);
    put_be32(h + 8, oui);
    put_be32(h + 12, c | b);
    break;
  case kPktVrtl:
    put_be32(h, 0x08600000 + (len + 24) / 4);
    put_be32(h + 4, oui);
    put_be32(h + 8, (sid << 16) | c | b);
    break;
  case kPktVrtw:
    put_be32(h, 0x08600000 + (len + 24) / 4);
    put_be32(h + 4, oui);
    put_be32(h + 8, (complex ? 0xE200u : 0xC200u) | b);
    break;
  case kPktVrtx:
    put_be32(h, 0x14600000 + (len + 24) / 4);
    put_be32(h + 4, sid);
    break;
  case kPktVrtd:
    put_be32(h, 0x18600000 + (len + 28) / 4);
    put_be32(h + 4, sid);
    put_be32(h + 8, packet_mode(kPktVrtd).oui);
    put_be32(h + 12, c | b);
    break;
  default: break;
  }
  std::memcpy(p->streamHeader, h, sizeof h);
}

// A header's packet counter, one on.
void step_count(int mode, uint8_t* h) {
  if (mode == kPktQor) {
    uint32_t n;
    std::memcpy(&n, h + 4, 4);
    ++n;
    std::memcpy(h + 4, &n, 4);
  } else if (mode == kPktSdds) {
    const uint16_t s = uint16_t(((h[2] << 8) | h[3]) + 1);
    h[2] = uint8_t(s >> 8);
    h[3] = uint8_t(s);
  } else if (vita(mode)) {
    const uint32_t w = be32(h);
    put_be32(h, (w & ~0xF0000u) | ((((w >> 16) & 0xF) + 1) & 0xF) << 16);
  }
}

// ------------------------------------------------------------------- output

// One status call sends at most this much payload (at least one batch), and
// never waits for a socket that cannot keep up: the next call goes on.
constexpr int64_t kSendBytesPerCall = 4 << 20;

int run_output(QUBSTRUCT* p, const Chan& c) {
  const int mode = p->pktmode;
  const int hdr = header_bytes(mode), trl = trailer_bytes(mode);
  const int len = p->pktlen;
  const size_t full = size_t(hdr + len + trl);
  const bool swap = qub_getintflagdef(p, "SWAP", 0) != 0;
  const double rate = double(word(p, c.ch, Rate).load());
  const double target = (qub_time() - p->stime) * rate * c.bpe;
  static const uint8_t zeros[8] = {};
  std::vector<uint8_t> bounce(swap ? size_t(kBatch) * size_t(len) : 0);
  auto* tmpl = reinterpret_cast<uint8_t*>(p->streamHeader);
  const int64_t ring_bytes = int64_t(c.hsize) * 4;
  uint8_t heads[kBatch][64];
  iovec parts[kBatch][4];
  mmsghdr msgs[kBatch];
  sockaddr_in to{};
  getaddr(p->ssock, 0, &to);
  auto& b = qor::os::backend();
  int64_t budget = std::max<int64_t>(kSendBytesPerCall / len, kBatch);
  while (budget > 0) {
    if (word(p, c.ch, ToDo).load() == 0) return 0;
    const int32_t hindex = word(p, c.ch, Hindex).load(), hcycle = word(p, c.ch, Hcycle).load();
    const int64_t done = (int64_t(c.hsize) * hcycle + hindex) * 4;
    if (double(done) >= target) return 0;
    const int64_t at = int64_t(hindex) * 4;
    // Packets up to the target, the ring's end (the last one may wrap) and
    // the call's budget.
    const int64_t to_target = int64_t(std::ceil((target - double(done)) / len));
    const int64_t to_end = (ring_bytes - at + len - 1) / len;
    const int count = int(std::min<int64_t>({kBatch, budget, to_target, to_end}));
    double soff = -1, wsec = 0, fsec = 0;
    if (mode == kPktQor) {
      soff = std::atomic_ref<double>(p->soff).load();
      wsec = std::atomic_ref<double>(p->wsec).load();
      fsec = std::atomic_ref<double>(p->fsec).load();
    }
    for (int i = 0; i < count; ++i) {
      uint8_t* h = heads[i];
      std::memcpy(h, i == 0 ? tmpl : heads[i - 1], 64);
      if (i > 0) step_count(mode, h);
      const int64_t from = at + int64_t(i) * len;
      if (mode == kPktQor) {
        if (soff >= 0) {
          h[23] = 1;
          const double off = soff - double((done + int64_t(i) * len) / c.bpe);
          std::memcpy(h + 24, &off, 8);
          std::memcpy(h + 32, &wsec, 8);
          std::memcpy(h + 40, &fsec, 8);
        } else {
          h[23] = 0;
        }
      }
      const int64_t first = std::min<int64_t>(len, ring_bytes - from);
      int n = 0;
      iovec* v = parts[i];
      if (hdr > 0) v[n++] = {h, size_t(hdr)};
      if (swap) {
        uint8_t* s = bounce.data() + size_t(i) * size_t(len);
        std::memcpy(s, c.ring + from, size_t(first));
        std::memcpy(s + first, c.ring, size_t(len - first));
        swap16(s, size_t(len));
        v[n++] = {s, size_t(len)};
      } else {
        v[n++] = {c.ring + from, size_t(first)};
        if (first < len) v[n++] = {c.ring, size_t(len - first)};
      }
      if (trl > 0) v[n++] = {const_cast<uint8_t*>(zeros), size_t(trl)};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &to;
      msgs[i].msg_hdr.msg_namelen = sizeof to;
      msgs[i].msg_hdr.msg_iov = v;
      msgs[i].msg_hdr.msg_iovlen = size_t(n);
    }
    const int sent = b.sock_sendmmsg(p->ssock, msgs, unsigned(count), MSG_DONTWAIT);
    if (sent < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) perrn("sendto");
      return 0;
    }
    // Each complete datagram advances by a packet; a short one goes again.
    int whole = 0;
    while (whole < sent && msgs[whole].msg_len == full) ++whole;
    if (whole > 0) {
      std::memcpy(tmpl, heads[whole - 1], 64);
      step_count(mode, tmpl);
      if (advance(c, int64_t(whole) * len)) return 0;
    }
    if (whole < count) return 0;
    budget -= whole;
  }
  return 0;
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

// Zeroes len bytes of the ring from byte offset at, wrapping at the ring's
// end; with last (the last pass) nothing goes past the end.
void ring_zero(uint8_t* ring, int64_t size, int64_t at, int64_t len, bool last) {
  for (int64_t i = 0; i < len; ++i) {
    if (last && at + i >= size) break;
    ring[(at + i) % size] = 0;
  }
}

// A datagram received whole into its slot of the batch buffer (header,
// payload, trailer), and its sender.
struct Datagram {
  uint8_t* bytes;
  long got;
  bool truncated;
  const sockaddr_in* from;
};

// The time code a packet carries (wsec, fsec, soff).
struct Stamp {
  double wsec = 0, fsec = 0, soff = 0;
};

// Places (of SEQX numbers each) a packet may run ahead, and behind as late:
// 144, or fewer when 144 places take half the number space of the field or
// more, where a packet ahead and one behind could not be told apart.
uint32_t park_window(int bits, uint32_t space_mask, uint32_t seqx) {
  if (bits == 0 || seqx == 0) return 0;
  const uint32_t half = bits == 32 ? 0x7FFFFFFFu : (space_mask + 1) / 2 - 1;
  return std::min(uint32_t(kParkMax), half / seqx);
}

// Places ahead of P a packet may be parked at: the window, but on a ring of
// `places` places only so far that P's place and those ahead of it take half
// the ring. The other half is the reader's: a reader up to half a ring
// behind P keeps what it has not read yet while the stream waits for a lost
// packet. (Parked up to the place before P, the stream then moved on by
// nearly a whole ring at once, over places a reader had yet to read.)
uint32_t reach(uint32_t window, int64_t places) {
  return uint32_t(std::clamp<int64_t>(places / 2 - 1, 0, int64_t(window)));
}

// An input stream's run: the thread body of an input channel.
class Input {
public:
  Input(QUBSTRUCT* p, const Chan& c, AsideRecord& record)
      : p_(p), c_(c), aside_(record.aside), mode_(p->pktmode), hdr_(header_bytes(mode_)), trl_(trailer_bytes(mode_)),
        len_(p->pktlen), seqx_(uint32_t(qub_getintflagdef(p, "SEQX", 1))),
        swap_(qub_getintflagdef(p, "SWAP", 0) != 0), bits_(sequence_bits(mode_)),
        space_mask_(bits_ == 32 ? 0xFFFFFFFFu : bits_ > 0 ? (1u << bits_) - 1 : 0),
        window_(park_window(bits_, space_mask_, seqx_)), wait_(std::min(kParkWait, int(window_ + 1) / 2)),
        ring_bytes_(int64_t(c.hsize) * 4), reach_(reach(window_, len_ > 0 ? ring_bytes_ / len_ : 0)),
        expected_(p->sseq), verbose0_((p->verbose & 1) != 0), verbose1_((p->verbose & 2) != 0),
        record_(record), batch_(record.batch_taken.exchange(true) ? own_ : record.batch),
        slots_(batch_.reserve(size_t(kBatch) * kSlot)) {
    // The stream's peer: the unicast remote side it was opened with. With
    // none named (no address, or a group) every sender is taken.
    sockaddr_in peer{};
    getaddr(p->ssock, 0, &peer);
    const auto* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
    peer_named_ = peer.sin_addr.s_addr != 0 && !(a[0] >= 224 && a[0] <= 239);
    peer_ = peer.sin_addr.s_addr;
    for (int i = 0; i < kBatch; ++i) prepare(i);
  }

  ~Input() {
    if (&batch_ == &record_.batch) record_.batch_taken.store(false);
    record_.moved();
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  int run() {
    if (!has_reader(mode_)) {
      std::printf("Network PKTMODE=%d not coded yet\n", mode_);
      word(p_, c_.ch, Stat).store(0);
      return 0;
    }
    auto& b = qor::os::backend();
    const int sock = p_->ssock;
    // On the host's clock a receive waits in the call itself for the first
    // datagram of a batch (at most the empty poll's time, so a stop is seen
    // as soon): one system call a batch, none for a look that finds nothing.
    const bool waits = !qor::os::clock().is_virtual() && wait_in_receive(sock);
    const int flags = waits ? MSG_WAITFORONE : MSG_DONTWAIT;
    for (;;) {
      const int32_t todo = word(p_, c_.ch, ToDo).load();
      if (todo == 0) return 0;
      last_ = todo == 1;
      const int got = b.sock_recvmmsg(sock, msgs_, unsigned(kBatch), flags);
      if (got <= 0) {
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          perrn("recvfrom");
          word(p_, c_.ch, Stat).store(0);
          return 0;
        }
        if (!waits) idle(sock); // else the call waited
        continue;
      }
      idle_ms_ = 1;
      // Each datagram in turn goes to its place, or nowhere; its message is
      // ready for the next receive once the sender's length is reset.
      for (int i = 0; i < got; ++i) {
        if (take(datagram(i))) return 0;
        msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
      }
      record_.moved();
    }
  }

private:
  static constexpr size_t kSlot = kDatagramMax; // a datagram's room in the batch buffer

  // Makes the stream's socket wait in a receive for at most the empty
  // poll's time; false (the socket as it was) when it cannot.
  static bool wait_in_receive(int sock) {
    auto& b = qor::os::backend();
    const timeval step{0, long(kEmptyPollUs)};
    if (b.sock_setopt(sock, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step) != 0) return false;
    if (b.sock_blocking(sock, true) == 0) return true;
    const timeval none{0, 0};
    b.sock_setopt(sock, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    return false;
  }

  // Nothing came and the receive did not wait: waits for input. On the
  // host's clock for the empty poll's time. In virtual time the step moves
  // the clock while something is due in the simulation (a simulated card's
  // next datagrams come as the clock reaches them). With nothing due,
  // moving it would only run virtual time away with a core kept busy: the
  // stream waits on its socket for real and leaves the clock to the
  // process's other waits, a millisecond at first and twice as long at each
  // wait in a row up to kIdleWaitMaxMs (what a stop, or something newly
  // due, may wait to be seen; input ends the wait at once).
  void idle(int sock) {
    qor::os::Clock& clk = qor::os::clock();
    if (!clk.is_virtual()) {
      qor::net::nio::wait_input(sock, kEmptyPollUs);
    } else if (clk.something_due()) {
      idle_ms_ = 1;
      clk.sleep_us(kEmptyPollUs);
    } else {
      qor::os::backend().sock_poll(sock, POLLIN, idle_ms_);
      idle_ms_ = std::min(2 * idle_ms_, kIdleWaitMaxMs);
    }
  }

  uint8_t* slot(int i) { return slots_ + size_t(i) * kSlot; }

  // Message i of a batch: the whole datagram into its slot (set once: of
  // what a receive writes into the messages it fills, only the sender's
  // length is also read by the next receive).
  void prepare(int i) {
    iov_[i] = {slot(i), kSlot};
    msgs_[i] = {};
    msgs_[i].msg_hdr.msg_name = &from_[i];
    msgs_[i].msg_hdr.msg_namelen = sizeof from_[i];
    msgs_[i].msg_hdr.msg_iov = &iov_[i];
    msgs_[i].msg_hdr.msg_iovlen = 1;
  }

  Datagram datagram(int i) {
    return {slot(i), long(msgs_[i].msg_len), (msgs_[i].msg_hdr.msg_flags & MSG_TRUNC) != 0, &from_[i]};
  }

  bool from_peer(const Datagram& d) const { return !peer_named_ || d.from->sin_addr.s_addr == peer_; }
  bool context(const Datagram& d) const { return vita(mode_) && d.got >= 4 && (be32(d.bytes) >> 28) == 4; }
  bool signed_ok(const Datagram& d) const { return mode_ != kPktQor || std::memcmp(d.bytes, "efg", 4) == 0; }
  // The packet's sequence number.
  uint32_t number(const uint8_t* h) const {
    uint32_t s = 0;
    if (mode_ == kPktQor) std::memcpy(&s, h + 4, 4);
    else if (vita(mode_)) s = (be32(h) >> 16) & 0xF;
    else if (mode_ == kPktSdds) s = uint32_t(h[2]) << 8 | h[3];
    return s;
  }
  // The time code of a packet whose payload would start at element
  // `elements` of the stream.
  Stamp stamp(const uint8_t* h, int64_t elements) const {
    Stamp t;
    if (mode_ == kPktQor) {
      t.wsec = get_double(h + 32);
      t.fsec = get_double(h + 40);
      const int8_t flag = int8_t(h[23]);
      t.soff = flag < 0 ? double(flag) : double(elements) + get_double(h + 24);
    } else if (vita(mode_)) {
      const int ts = hdr_ - 12; // the time stamp: the header's last three words
      t.wsec = double(be32(h + ts));
      t.fsec = double(be64(h + ts + 4)) * 1e-12;
      t.soff = double(elements);
    } else if (mode_ == kPktSdds) {
      uint64_t v;
      std::memcpy(&v, h + 8, 8);
      t.wsec = double(v / 4000000000ull);
      t.fsec = double(v % 4000000000ull) / 4e9;
      t.soff = -1;
    }
    return t;
  }

  // Counts count datagrams of a kind left out; the first time a kind comes
  // in a stream it is told.
  void tell(int kind, uint64_t count, const char* format, va_list args) {
    aside_.n[kind].fetch_add(count);
    const uint32_t bit = 1u << kind;
    if ((aside_.said.fetch_or(bit) & bit) == 0) std::vprintf(format, args);
  }
  __attribute__((format(printf, 3, 4))) void set_aside(int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    tell(kind, 1, format, args);
    va_end(args);
  }
  __attribute__((format(printf, 4, 5))) void set_aside_n(int kind, uint64_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    tell(kind, count, format, args);
    va_end(args);
  }

  // Copies n payload bytes to byte `to` of the ring; bytes past the ring's
  // end go on at its start, but not on the last pass.
  void put(const uint8_t* src, int64_t to, int64_t n) {
    while (n > 0) {
      while (to >= ring_bytes_) {
        if (last_) return;
        to -= ring_bytes_;
      }
      const int64_t k = std::min(n, ring_bytes_ - to);
      std::memcpy(c_.ring + to, src, size_t(k));
      src += k;
      to += k;
      n -= k;
    }
  }

  // A datagram that cannot be a packet of the stream (from another
  // sender, a context packet, cut short, not of the mode) is left out:
  // false.
  bool admitted(const Datagram& d) {
    if (!from_peer(d)) {
      char text[32];
      addr2str(d.from, text, sizeof text);
      set_aside(QUB_ASIDE_FOREIGN, "Warn: stream chan=%d set aside a datagram from %s, not the stream's peer\n", c_.ch, text);
      return false;
    }
    if (context(d)) {
      // Not a data packet: left out quietly (the dump with verbose bit 0),
      // counted apart from the faults.
      if (verbose0_) qor::net::dump_vrt_bytes(d.bytes, size_t(d.got));
      aside_.n[QUB_ASIDE_CONTEXT].fetch_add(1);
      return false;
    }
    if (d.truncated) {
      set_aside(QUB_ASIDE_LONG, "Warn: stream chan=%d set aside a datagram longer than %d bytes\n", c_.ch, kDatagramMax);
      return false;
    }
    if (d.got < long(hdr_ + trl_)) {
      set_aside(QUB_ASIDE_SHORT, "Warn: stream chan=%d set aside a datagram of %ld bytes, shorter than a header and trailer\n",
                c_.ch, d.got);
      return false;
    }
    if (!signed_ok(d)) {
      uint32_t sig;
      std::memcpy(&sig, d.bytes, 4);
      std::printf("Not QOR Packet Sig=%08x\n", sig);
      aside_.n[QUB_ASIDE_SIGNATURE].fetch_add(1);
      return false;
    }
    return true;
  }

  // Whether a payload of n bytes has room where it goes: at P (at_p), with
  // the packets parked ahead kept, or parked a whole place ahead. A short
  // or long payload has no place to be parked in (places are a packet long),
  // nor at P while packets are parked (it would move them off their
  // places). A long one at P past the ring's end goes on at its start as a
  // packet-long one does; one longer than the whole ring would run round
  // onto itself.
  bool has_room(bool at_p, bool keeps_parked, int64_t n, uint32_t s) {
    if (n == len_) return true;
    const bool parked = at_p && keeps_parked && parked_.count > 0;
    if (n < len_) {
      if (at_p && !parked) return true;
      set_aside(QUB_ASIDE_SHORT, "Warn: stream chan=%d set aside a short packet of %ld bytes seq=%08x: no place for it\n", c_.ch,
                long(n), s);
      return false;
    }
    const char* why = !at_p              ? "no place for it"
                      : parked            ? "it would run onto packets parked ahead"
                      : n > ring_bytes_   ? "it is longer than the ring"
                                          : nullptr;
    if (why == nullptr) return true;
    set_aside(QUB_ASIDE_LONG, "Warn: stream chan=%d set aside a long packet of %ld bytes seq=%08x: %s\n", c_.ch, long(n), s,
              why);
    return false;
  }

  // The packet expected at byte `at` of the ring is declared missing: its
  // place is zero-filled and counted.
  void missing(uint32_t e, int64_t at) {
    std::printf("Seq missing at seq=%08x on adr=%08x\n", e, p_->cardip);
    aside_.n[QUB_ASIDE_MISSING].fetch_add(1);
    ring_zero(c_.ring, ring_bytes_, at, len_, last_);
  }

  // One datagram: true when the run ends.
  bool take(const Datagram& d) {
    if (!admitted(d)) return false;
    const int32_t hindex = word(p_, c_.ch, Hindex).load();
    const int64_t at = int64_t(hindex) * 4;
    // The payload's length.
    const int64_t n = d.got - hdr_ - trl_;
    const uint8_t* h = d.bytes;
    uint8_t* payload = d.bytes + hdr_;
    const uint32_t s = number(h);
    uint32_t e = expected_.load();
    if (bits_ > 0 && !seen_) e = s;
    e &= bits_ > 0 ? space_mask_ : 0xFFFFFFFFu;
    const bool in_order = bits_ == 0 || s == e;
    // Where the packet goes: in order, at P; a place ahead, parked; a jump,
    // P again (the stream starts over there). Late ones and repeats go
    // nowhere.
    const uint32_t ahead = (s - e) & space_mask_, behind = (e - s) & space_mask_;
    const uint32_t places = seqx_ > 0 ? ahead / seqx_ : 0;
    const bool checked = bits_ > 0 && seqx_ > 0 && !in_order;
    const bool jump = checked && (ahead > window_ * seqx_ || ahead % seqx_ != 0 || places > reach_);
    if (checked && behind >= 1 && behind <= window_ * seqx_) {
      set_aside(QUB_ASIDE_LATE, "Warn: stream chan=%d set aside a late packet seq=%08x (expected %08x)\n", c_.ch, s, e);
      return false;
    }
    if (checked && !jump && parked_.has(s)) {
      set_aside(QUB_ASIDE_LATE, "Warn: stream chan=%d set aside a repeated packet seq=%08x (expected %08x)\n", c_.ch, s, e);
      return false;
    }
    const bool at_p = !checked || jump;
    if (!has_room(at_p, !jump, n, s)) return false;
    if (swap_) swap16(payload, size_t(n));
    if (bits_ > 0 && (in_order || !seen_)) {
      const Stamp t = stamp(h, c_.elements(hindex, word(p_, c_.ch, Hcycle).load()));
      std::atomic_ref<double>(p_->wsec).store(t.wsec);
      std::atomic_ref<double>(p_->fsec).store(t.fsec);
      std::atomic_ref<double>(p_->soff).store(t.soff);
    }
    seen_ = true;
    int64_t move = 0;
    if (at_p) {
      if (jump) {
        // A place beyond the window, or on a small ring beyond the half
        // that is the stream's, is not kept: the stream starts again there,
        // and the packets parked ahead are dropped.
        std::printf("Seq gap=%d at seq=%08x on adr=%08x\n", int(ahead), e, p_->cardip);
        if (parked_.count > 0)
          set_aside_n(QUB_ASIDE_DROPPED, uint64_t(parked_.count),
                      "Warn: stream chan=%d dropped %d packets parked ahead at a jump of the sequence\n", c_.ch,
                      parked_.count);
        parked_.clear();
        e = (s + seqx_) & space_mask_;
      } else if (bits_ > 0 && !in_order) { // SEQX 0: each packet is the next
        if (verbose1_)
          std::printf("Seq seq=%08x count=%08x addr=%08x len=%d:%d ty=%d\n", s, e, p_->cardip, hdr_, int(n), mode_);
        e = (e + 1) & space_mask_;
      } else if (bits_ > 0) {
        e = (s + seqx_) & space_mask_;
      }
      put(payload, at, n);
      move = n;
    } else {
      put(payload, at + int64_t(places) * len_, len_);
      // The wait for the packet at P ends after wait_ packets parked, or
      // on a small ring once a packet is parked at the furthest place the
      // ring allows (the next one would have to jump).
      if (parked_.count >= wait_ || (places == reach_ && reach_ < window_)) {
        missing(e, at);
        e = (e + seqx_) & space_mask_;
        move = len_;
      } else if (verbose0_) {
        std::printf("Seq reorder oop[%d]=%08x on adr=%08x\n", parked_.count, s, p_->cardip);
      }
      parked_.add(s);
    }
    if (bits_ > 0 && seqx_ > 0)
      while (parked_.take(e)) {
        move += len_;
        e = (e + seqx_) & space_mask_;
      }
    expected_.store(e);
    return advance(c_, move);
  }

  QUBSTRUCT* p_;
  const Chan c_;
  Aside& aside_;
  const int mode_, hdr_, trl_, len_;
  const uint32_t seqx_;
  const bool swap_;
  const int bits_;
  const uint32_t space_mask_, window_;
  const int wait_;
  const int64_t ring_bytes_;
  const uint32_t reach_; // places ahead of P a packet may be parked at
  std::atomic_ref<uint32_t> expected_;
  const bool verbose0_, verbose1_;
  bool peer_named_ = false;
  uint32_t peer_ = 0;
  bool last_ = false;
  bool seen_ = false;
  int idle_ms_ = 1; // the next real wait of an idle stream in virtual time
  Parked parked_;
  AsideRecord& record_;
  Bytes own_; // when another run of the handle has the record's
  Bytes& batch_;
  uint8_t* const slots_;
  iovec iov_[kBatch];
  sockaddr_in from_[kBatch] = {};
  mmsghdr msgs_[kBatch] = {};
};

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

// A status read of a running input stream in virtual time: the caller may
// be waiting for data that only the stream thread brings, so its next sleep
// waits for the stream's next batch for real (os::await_input). The mark is
// taken before the caller reads the position, so a batch taken after the
// read ends the wait at once.
void awaited_by_caller(const QUBSTRUCT* p, int ch) {
  if (p->sthread == 0 || p->dmac[ch - 1][Dir] >= 0 || !qor::os::clock().is_virtual()) return;
  if (word(const_cast<QUBSTRUCT*>(p), ch, Stat).load() == 0) return; // ended: nothing more comes
  AsideRecord* r = record_of(p, false);
  if (r == nullptr) return;
  qor::os::await_input({await_stream, p, r->moves.load()});
}

// Tells how many datagrams the handle's stream set aside and how many
// missing packets it zero-filled, when there were any.
void tell_aside(const QUBSTRUCT* p) {
  const Aside* a = aside_of(p, false);
  if (a == nullptr) return;
  auto count = [a](int kind) { return static_cast<unsigned long long>(a->n[kind].load()); };
  if (a->set_aside() == 0 && count(QUB_ASIDE_MISSING) == 0) return;
  std::printf("Warn: stream chan=%d set aside %llu datagrams: %llu not from its peer, %llu short, %llu long, "
              "%llu late or repeated, %llu not of its mode, %llu parked ahead and dropped at a jump; "
              "%llu missing packets zero-filled\n",
              a->channel.load(), static_cast<unsigned long long>(a->set_aside()), count(QUB_ASIDE_FOREIGN),
              count(QUB_ASIDE_SHORT), count(QUB_ASIDE_LONG), count(QUB_ASIDE_LATE), count(QUB_ASIDE_SIGNATURE),
              count(QUB_ASIDE_DROPPED), count(QUB_ASIDE_MISSING));
}

} // namespace

namespace qor::net::nio {

void stream_forget(const QUBSTRUCT* p) {
  std::lock_guard<std::mutex> g(asides_m);
  std::erase_if(asides, [p](const std::unique_ptr<AsideRecord>& r) { return r->owner == p; });
}

} // namespace qor::net::nio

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
  if (SockState* st = state_of(sock)) st->channel = ch;
  aside_of(p, true)->reset(ch);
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
    tell_aside(p);
  }
  return r;
}

int netRun(QUBSTRUCT* p) {
  if (p == nullptr) return 0;
  Chan c{};
  if (!chan_of(p, c)) return 0;
  if (word(p, c.ch, ToDo).load() == 0) return 0;
  if (c.dir > 0) return run_output(p, c);
  return std::make_unique<Input>(p, c, *record_of(p, true))->run();
}

int qub_dmafunc_stream(QUBSTRUCT* p, int dmac, int func) {
  if (p == nullptr) return -1;
  const int ch = dmac == 0 ? 1 : dmac;
  if (ch < 1 || ch > QUB_MAXDMAC) return -1;
  if (func == -4 || func == -18 || func == -13 || func == -5) awaited_by_caller(p, ch);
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

int64_t qub_stream_aside(QUBSTRUCT* p, int dmac, int64_t* counts, int n) {
  if (p == nullptr) return -1;
  const int ch = dmac == 0 ? 1 : dmac;
  std::lock_guard<std::mutex> g(asides_m);
  for (const auto& r : asides) {
    if (r->owner != p || r->aside.channel.load() != ch) continue;
    for (int k = 0; counts != nullptr && k < std::min(n, int(QUB_ASIDE_KINDS)); ++k)
      counts[k] = int64_t(r->aside.n[k].load());
    return int64_t(r->aside.set_aside());
  }
  return -1;
}

} // extern "C"
