#include "platform/sim/net/nic.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qor::sim {
namespace {

constexpr int kDatagramMax = 9000;
constexpr int kSendMax = 65000; // a sized packet may pass what a stream receives

int header_of(int mode) {
  switch (mode) {
  case 2: return 0;
  case 4: return 56;
  case 5:
  case 9: return 28;
  case 6:
  case 7: return 24;
  case 8: return 20;
  default: return 64;
  }
}
int trailer_of(int mode) { return mode == 5 || mode == 8 ? 4 : 0; }
bool vita(int mode) { return mode >= 5 && mode <= 9; }
// Where the integer seconds lie in a VITA-49 data header.
int stamp_of(int mode) { return mode == 5 || mode == 9 ? 16 : mode == 8 ? 8 : 12; }
// The first header word of a data packet, count 0.
uint32_t vita_word0(int mode, int pktlen) {
  switch (mode) {
  case 5: return 0x1C600000u + uint32_t(pktlen + 32) / 4;
  case 6:
  case 7: return 0x08600000u + uint32_t(pktlen + 24) / 4;
  case 8: return 0x14600000u + uint32_t(pktlen + 24) / 4;
  default: return 0x18600000u + uint32_t(pktlen + 28) / 4;
  }
}

void put_be32(uint8_t* b, uint32_t v) {
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
void put_be64(uint8_t* b, uint64_t v) {
  put_be32(b, uint32_t(v >> 32));
  put_be32(b + 4, uint32_t(v));
}

int bound_socket(const char* ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int big = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  in_addr lo{};
  ::inet_pton(AF_INET, "127.0.0.1", &lo);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo); // groups stay on loopback
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

NicPeer::NicPeer(os::VirtualClock& clock, Format format, int port)
    : clock_(clock), f_(format), timer_(clock, [this](uint64_t now) { tick(now); }) {
  fd_ = bound_socket("127.0.0.1", port);
  foreign_fd_ = bound_socket("127.0.0.2", 0);
  timer_.at(clock_.time_us() + 1000);
}

NicPeer::~NicPeer() {
  timer_.cancel();
  if (fd_ >= 0) ::close(fd_);
  if (foreign_fd_ >= 0) ::close(foreign_fd_);
}

int NicPeer::port() const {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

void NicPeer::send_to(int port, const char* ip) {
  std::lock_guard<std::mutex> g(m_);
  to_ = {};
  to_.sin_family = AF_INET;
  to_.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, ip, &to_.sin_addr);
}

void NicPeer::script(std::vector<Send> steps, int per_ms) {
  {
    std::lock_guard<std::mutex> g(m_);
    steps_ = std::move(steps);
    next_ = 0;
    per_ms_ = per_ms > 0 ? per_ms : 1;
  }
  timer_.by(clock_.time_us() + 1000);
}

std::vector<NicPeer::Send> NicPeer::in_order(uint32_t n) {
  std::vector<Send> s(n);
  for (uint32_t i = 0; i < n; ++i) s[i].index = i;
  return s;
}

bool NicPeer::script_done() const {
  std::lock_guard<std::mutex> g(m_);
  return next_ >= steps_.size();
}

std::vector<uint8_t> NicPeer::packet(uint32_t index, int bytes) const {
  const int hdr = header_of(f_.mode), trl = trailer_of(f_.mode);
  const int payload = bytes >= 0 ? std::min(bytes, kSendMax - hdr - trl) : f_.pktlen;
  std::vector<uint8_t> d(size_t(hdr + payload + trl), 0);
  uint8_t* h = d.data();
  const double sec = seconds_of(index), frac = fraction_of(index);
  const uint32_t number = index * f_.seq_step;
  switch (f_.mode) {
  case 2: break;
  case 4: {
    h[0] = 0x82;
    h[1] = 16;
    h[2] = uint8_t(number >> 8);
    h[3] = uint8_t(number);
    const uint64_t ticks = uint64_t(sec) * 4000000000ull + uint64_t(frac * 4e9);
    std::memcpy(h + 8, &ticks, 8);
    break;
  }
  case 5:
  case 6:
  case 7:
  case 8:
  case 9: {
    put_be32(h, vita_word0(f_.mode, payload) | (number & 0xF) << 16);
    const int ts = stamp_of(f_.mode);
    put_be32(h + ts, uint32_t(sec));
    put_be64(h + ts + 4, uint64_t(frac * 1e12 + 0.5));
    break;
  }
  default: {
    std::memcpy(h, "efg", 4);
    std::memcpy(h + 4, &number, 4);
    const uint32_t per = uint32_t(payload / 2);
    std::memcpy(h + 8, &per, 4);
    h[18] = 'E';
    h[19] = 2;
    h[20] = 'S';
    h[21] = 'I';
    h[23] = 1;
    const double zero = 0;
    std::memcpy(h + 24, &zero, 8);
    std::memcpy(h + 32, &sec, 8);
    std::memcpy(h + 40, &frac, 8);
    break;
  }
  }
  const uint32_t words = uint32_t(payload / 4);
  for (uint32_t j = 0; j < words; ++j) {
    const uint32_t v = index * words + j;
    std::memcpy(d.data() + hdr + 4 * j, &v, 4);
  }
  return d;
}

std::vector<uint8_t> NicPeer::context_packet(uint32_t index) const {
  // Header, stream identifier, class (two words), time stamps (three
  // words), the indicator word and three 64-bit fields: bandwidth, RF
  // frequency and sample rate.
  constexpr int kWords = 14;
  std::vector<uint8_t> d(kWords * 4, 0);
  uint8_t* h = d.data();
  put_be32(h, 0x4u << 28 | 0x08000000u | 0x00400000u | 0x00100000u | (index & 0xF) << 16 | kWords);
  put_be32(h + 4, 0x10);
  put_be32(h + 8, 0x104D77);
  put_be32(h + 12, 0x8200000F);
  put_be32(h + 16, uint32_t(seconds_of(index)));
  put_be32(h + 28, 1u << 29 | 1u << 27 | 1u << 21);
  put_be64(h + 32, uint64_t(1000000) << 20);   // 1 MHz
  put_be64(h + 40, uint64_t(100000000) << 20); // 100 MHz
  put_be64(h + 48, uint64_t(1250000) << 20);   // 1.25 MHz
  return d;
}

void NicPeer::tick(uint64_t now) {
  bool again = true;
  {
    std::lock_guard<std::mutex> g(m_);
    take();
    int sent = 0;
    while (next_ < steps_.size() && sent < per_ms_ && now >= quiet_until_ && to_.sin_port != 0) {
      const Send s = steps_[next_++];
      if (s.kind == Send::Silence) {
        quiet_until_ = now + uint64_t(s.index) * 1000;
        break;
      }
      std::vector<uint8_t> d = s.kind == Send::Context ? context_packet(s.index)
                               : s.kind == Send::Sized ? packet(s.index, int(s.bytes))
                                                       : packet(s.index);
      if (s.kind == Send::Short) d.resize(d.size() - 4);
      if (s.kind == Send::Long) d.resize(d.size() + 4, 0xEE);
      const int fd = s.kind == Send::Foreign ? foreign_fd_ : fd_;
      ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      ++sent;
    }
    // The source of an input stream with its script sent has nothing to
    // do until it is given more; the peer of an output stream (no input
    // named) takes what arrives each millisecond.
    again = to_.sin_port == 0 || next_ < steps_.size();
  }
  if (again) timer_.at(now + 1000);
}

void NicPeer::take() {
  std::vector<uint8_t> buf(kDatagramMax + 16);
  for (long r; (r = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT)) >= 0;) {
    if (got_.kept.size() < keep_) got_.kept.emplace_back(buf.begin(), buf.begin() + r);
    check(buf.data(), size_t(r));
  }
}

void NicPeer::check(const uint8_t* d, size_t n) {
  const int hdr = header_of(f_.mode), trl = trailer_of(f_.mode);
  const uint32_t index = out_index_++;
  ++got_.packets;
  char why[160] = {};
  if (n != size_t(hdr + f_.pktlen + trl)) {
    std::snprintf(why, sizeof why, "packet %u: %zu bytes", index, n);
  } else if (f_.mode == 3) {
    uint32_t count;
    std::memcpy(&count, d + 4, 4);
    if (std::memcmp(d, "efg", 4) != 0 || count != index)
      std::snprintf(why, sizeof why, "packet %u: QOR count %u", index, count);
  } else if (f_.mode == 4) {
    const uint32_t seq = uint32_t(d[2]) << 8 | d[3];
    if (seq != (index & 0xFFFF)) std::snprintf(why, sizeof why, "packet %u: SDDS sequence %u", index, seq);
  } else if (vita(f_.mode)) {
    const uint32_t want = vita_word0(f_.mode, f_.pktlen) | (index & 0xF) << 16;
    if (be32(d) != want) std::snprintf(why, sizeof why, "packet %u: header %08x, not %08x", index, be32(d), want);
    for (int k = 0; k < trl && why[0] == 0; ++k)
      if (d[size_t(hdr + f_.pktlen + k)] != 0) std::snprintf(why, sizeof why, "packet %u: trailer not 0", index);
  }
  const uint32_t words = uint32_t(f_.pktlen / 4);
  for (uint32_t j = 0; why[0] == 0 && j < words && n == size_t(hdr + f_.pktlen + trl); ++j) {
    uint32_t v;
    std::memcpy(&v, d + hdr + 4 * j, 4);
    uint64_t want = uint64_t(index) * words + j;
    if (f_.ring_words > 0) want %= f_.ring_words;
    if (v != uint32_t(want)) std::snprintf(why, sizeof why, "packet %u word %u: %08x, not %08x", index, j, v,
                                           uint32_t(want));
    else ++got_.words;
  }
  if (why[0] != 0) {
    if (got_.errors++ == 0) got_.first_error = why;
  }
}

NicPeer::Received NicPeer::received() const {
  std::lock_guard<std::mutex> g(m_);
  return got_;
}

void NicPeer::keep(size_t count) {
  std::lock_guard<std::mutex> g(m_);
  keep_ = count;
}

} // namespace qor::sim
