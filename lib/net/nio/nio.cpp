// IPv4 sockets from address text, through the backend table.
#include "net/nio/nio.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "net/nio/ipaddr.h"
#include "os/backend.h"
#include "os/clock.h"

namespace qor::net::nio {
namespace {

// Turns one address text into an open IPv4 socket and moves bytes through it. nioOpen parses the
// text and resolves both sides before it opens, configures and binds or connects the socket. It
// records protocol, flags, peer and second socket in the tables below at the descriptor's number,
// and the send and receive calls look them up there. Errors are reported on stderr and come back
// as negative codes. The tables are plain arrays without a lock, so threads that share a socket
// must agree on who changes its entries.
sockaddr_in clientaddrs[kSockets];
int openflags[kSockets];
int protocols[kSockets];
int sock2s[kSockets];

bool in_table(int sock) { return sock >= 0 && sock < kSockets; }

uint32_t word_of(const sockaddr_in& a) {
  const auto* b = reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void set_word(sockaddr_in& a, uint32_t ip) {
  auto* b = reinterpret_cast<uint8_t*>(&a.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(ip >> (8 * i));
}

bool starts_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A side of the address text: host and port.
struct Side {
  std::string host;
  int port = 0;
};

struct Parsed {
  int protocol = 0;
  Side local, remote;
  bool has_local = false; // the text named the local side (a '/')
};

std::string this_host() {
  char name[256] = {};
  // One byte less than the array is offered, so the zeroed last byte ends the name even when it is
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// "host[:port]" with the default port; false for text that is no side.
bool parse_side(std::string_view t, int default_port, Side& out, const char* whole) {
  const size_t colon = t.find(':');
  // Without a colon the position is npos, and substr then takes the whole text as the host.
  out.host = std::string(t.substr(0, colon));
  out.port = default_port;
  if (colon != std::string_view::npos) {
    const std::string_view p = t.substr(colon + 1);
    long v = 0;
    // At most five digits keep v at 99999 or below, so it cannot overflow before the range test. A
    // colon with nothing after it is refused.
    bool ok = !p.empty() && p.size() <= 5;
    for (size_t i = 0; ok && i < p.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(p[i]))) ok = false;
      else v = v * 10 + (p[i] - '0');
    }
    if (!ok || v > 65535) {
      std::fprintf(stderr, "nioErr bad port in address %s\n", whole);
      return false;
    }
    out.port = int(v);
  }
  // One place stays free for the terminating NUL in the 64-character buffers that parseAddr fills.
  if (out.host.size() >= size_t(kHostChars)) {
    std::fprintf(stderr, "nioErr host name over %d characters in address %s\n", kHostChars - 1, whole);
    return false;
  }
  return true;
}

bool parse(const char* text, int default_protocol, Parsed& out) {
  if (text == nullptr) {
    std::fprintf(stderr, "nioErr no address text\n");
    return false;
  }
  std::string_view t(text);
  // A configuration string names its device first (NIC, QORNIC, QORSRV,
  // maybe with a number); a host name beginning so is none.
  const auto config_word = [&t](std::string_view w) {
    return starts_nocase(t, w) && (t.size() == w.size() || !std::isalpha(static_cast<unsigned char>(t[w.size()])));
  };
  if (config_word("NIC") || config_word("QORNIC") || config_word("QORSRV")) {
    // The ADDR flag's value (not IPADDR's).
    size_t at = std::string_view::npos;
    for (size_t i = t.find("ADDR="); i != std::string_view::npos; i = t.find("ADDR=", i + 1))
      if (i == 0 || t[i - 1] == ',') {
        at = i;
        break;
      }
    if (at == std::string_view::npos) {
      std::fprintf(stderr, "nioErr no ADDR= in address %s\n", text);
      return false;
    }
    t = t.substr(at + 5);
    t = t.substr(0, t.find(','));
  }
  // The protocol prefix is read after the device string is cut down, so it also works inside an
  // ADDR value. Without a prefix the caller's default decides.
  out.protocol = default_protocol;
  if (starts_nocase(t, "udp:")) {
    out.protocol = NIO_UDP;
    t.remove_prefix(4);
  } else if (starts_nocase(t, "tcp:")) {
    out.protocol = NIO_TCP;
    t.remove_prefix(4);
  } else if (starts_nocase(t, "http:")) {
    out.protocol = NIO_TCP;
    t.remove_prefix(5);
  }
  if (out.protocol != NIO_UDP && out.protocol != NIO_TCP) {
    std::fprintf(stderr, "nioErr no protocol for address %s\n", text);
    return false;
  }
  const size_t slash = t.find('/');
  out.has_local = slash != std::string_view::npos;
  std::string_view local = out.has_local ? t.substr(0, slash) : std::string_view();
  const std::string_view remote = out.has_local ? t.substr(slash + 1) : t;
  if (!parse_side(local, 7000, out.local, text) || !parse_side(remote, 9000, out.remote, text)) return false;
  // An empty local host (udp:/b, udp::8000/b) is this machine.
  if (out.local.host.empty()) out.local.host = this_host();
  // The machine's own name is filled in after parse_side tested the length and may have up to 255
  // characters, so the limit is applied again here.
  if (out.local.host.size() >= size_t(kHostChars)) out.local.host = "localhost";
  if (out.remote.host.empty()) {
    std::fprintf(stderr, "nioErr no remote host in address %s\n", text);
    return false;
  }
  return true;
}

// The low byte is the first octet, and 224 to 239 is the IPv4 multicast range.
bool is_group(uint32_t ip) { return (ip & 0xFF) >= 224 && (ip & 0xFF) <= 239; }

// Zero and negative numbers stand for no socket. errno is put back so that the caller still sees
// the error that made the open fail, not one from the close.
void close_quietly(int fd) {
  if (fd > 0) {
    const int e = errno;
    backend().sock_close(fd);
    errno = e;
  }
}

// A failed open: the report, nothing left open, the code.
int failed(const char* tag, const char* address, int fd, int second, int code) {
  // The report comes before the closes because it prints the current errno.
  perrnu(tag, address);
  close_quietly(fd);
  close_quietly(second);
  return code;
}

int set_int(int fd, int level, int name, int value) {
  return backend().sock_setopt(fd, level, name, &value, sizeof value);
}

} // namespace

int protocol_of(int sock) { return in_table(sock) ? protocols[sock] : 0; }
int flags_of(int sock) { return in_table(sock) ? openflags[sock] : 0; }
int pair_of(int sock) { return in_table(sock) ? sock2s[sock] : 0; }
void set_peer(int sock, const sockaddr_in& peer) {
  if (in_table(sock)) clientaddrs[sock] = peer;
}

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool wait_input(int sock, uint64_t step_us) {
  Backend& b = backend();
  Clock& c = clock();
  // The short real poll gives a datagram from another thread or process time to arrive. Only when
  // it finds nothing does the clock move, and the last look, which does not wait, catches what
  // came during that step.
  if (c.is_virtual()) {
    if (b.sock_poll(sock, POLLIN, 1) > 0) return true;
    c.sleep_us(step_us);
    return b.sock_poll(sock, POLLIN, 0) > 0;
  }
  // Rounded up to whole milliseconds: 1500 us waits 2 ms, and a step of 1 us does not turn into a
  // poll that returns at once.
  return b.sock_poll(sock, POLLIN, int((step_us + 999) / 1000)) > 0;
}

long recv_from(int sock, void* buffer, size_t size, sockaddr_in* from) {
  sockaddr_in sender{};
  iovec v{buffer, size};
  msghdr m{};
  m.msg_name = &sender;
  m.msg_namelen = sizeof sender;
  m.msg_iov = &v;
  m.msg_iovlen = 1;
  const long r = backend().sock_recvmsg(sock, m, MSG_DONTWAIT);
  // The sender is copied out only after a successful receive; on an error the caller's address
  // keeps its old value.
  if (r >= 0 && from != nullptr) *from = sender;
  return r;
}

long send_gather(int sock, int offset, const iovec* parts, int count, int pace) {
  if (!in_table(sock) || parts == nullptr || count < 1) {
    errno = in_table(sock) ? EINVAL : EBADF;
    perrn("sendto");
    return -1;
  }
  sockaddr_in to{};
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(parts);
  m.msg_iovlen = size_t(count);
  // A UDP message needs its destination, taken from the peer table with the offset applied. A TCP
  // socket is already connected, so offset has no effect on it.
  if (protocols[sock] == NIO_UDP) {
    getaddr(sock, offset, &to);
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
  }
  // A pace of -500 retries every 500 us. It is widened before the sign change because the smallest
  // int has no positive counterpart.
  const uint64_t retry_us = pace < 0 ? uint64_t(-int64_t(pace)) : 10000;
  qor::Backend& b = qor::backend();
  qor::Clock& c = qor::clock();
  const uint64_t start = c.now_us();
  for (;;) {
    const long r = b.sock_sendmsg(sock, m, MSG_DONTWAIT);
    if (r >= 0) {
      if (pace > 0) nudelay(pace);
      return r;
    }
    // errno is saved at once, since the clock calls that follow may change it. Only a full buffer
    // or an interrupted call is tried again; other errors end the loop.
    const int e = errno;
    if (e != EAGAIN && e != EWOULDBLOCK && e != EINTR) break;
    if (c.now_us() - start >= kSendStallUs) break;
    c.sleep_us(retry_us);
    errno = e;
  }
  perrn("sendto");
  return -1;
}

} // namespace qor::net::nio

using namespace qor::net::nio;

extern "C" {

int parseAddr(const char* text, char* localHost, int* localPort, char* remoteHost, int* remotePort,
              int defaultProtocol) {
  Parsed p;
  // On a parse error no output is touched. Each output pointer may be null when the caller does
  // not need that part.
  if (!parse(text, defaultProtocol, p)) return -1;
  if (localHost) std::snprintf(localHost, kHostChars, "%s", p.local.host.c_str());
  if (localPort) *localPort = p.local.port;
  if (remoteHost) std::snprintf(remoteHost, kHostChars, "%s", p.remote.host.c_str());
  if (remotePort) *remotePort = p.remote.port;
  return p.protocol;
}

int loadAddr(const char* host, int port, sockaddr_in* address) {
  if (address == nullptr) return -1;
  // Family and port are set before the name is resolved, so after a failure they are valid and
  // only the address is zero.
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(uint16_t(port));
  uint32_t ip = 0;
  if (!qor::backend().resolve_ipv4(host, ip)) {
    std::fprintf(stderr, "formAddr(): gethostbyname host=%s returned null\n", host ? host : "");
    return -1;
  }
  set_word(*address, ip);
  return 0;
}

void addr2str(const sockaddr_in* address, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  if (address == nullptr) {
    buffer[0] = '\0';
    return;
  }
  const uint32_t ip = word_of(*address);
  std::snprintf(buffer, size_t(size), "%u.%u.%u.%u:%d", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24,
                int(ntohs(address->sin_port)));
}

// Two calls within one printf would show the same text twice, because both return the same buffer.
const char* saddr(const sockaddr_in* address) {
  thread_local char tmpstr[80];
  addr2str(address, tmpstr, sizeof tmpstr);
  return tmpstr;
}

int getaddr(int sock, int offset, sockaddr_in* address) {
  if (address == nullptr) return 0;
  if (!in_table(sock)) {
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    return int(sizeof *address);
  }
  *address = clientaddrs[sock];
  set_word(*address, peer_offset(word_of(*address), offset));
  return int(sizeof *address);
}

int nioOpen(const char* address, int, int flags) {
  Parsed p;
  if (!parse(address, (flags & NIO_MSGHTTP) ? NIO_TCP : NIO_UDP, p)) return -1;
  if (flags & NIO_SECOND) p.local.port += 10;
  if (flags & NIO_BINDPEER) p.local = p.remote;
  // loadAddr keeps only 16 bits of a port: 65530 raised by 10 for the second socket would become
  // port 4, so it is refused here.
  if (p.local.port > 65535) {
    errno = EINVAL;
    return failed("binding socket", address, -1, -1, -4);
  }
  int second = 0;
  // The second socket comes from the same text. NIO_SECOND in its flags moves its local port up by
  // 10 and stops the recursion after one level.
  if ((flags & NIO_PAIR) && !(flags & NIO_SECOND)) second = nioOpen(address, 0, flags | NIO_SECOND);
  sockaddr_in local{}, remote{};
  if (loadAddr(p.local.host.c_str(), p.local.port, &local) != 0 ||
      loadAddr(p.remote.host.c_str(), p.remote.port, &remote) != 0) {
    // Set by hand because a failed name lookup need not leave a meaningful errno, and the report
    // prints it.
    errno = EADDRNOTAVAIL;
    return failed("resolving address", address, -1, second, -4);
  }
  qor::Backend& b = qor::backend();
  const bool udp = p.protocol == NIO_UDP;
  const int fd = b.sock_open(udp ? SOCK_DGRAM : SOCK_STREAM);
  if (fd < 0) return failed("opening socket", address, -1, second, -1);
  // The number must index the tables. Zero is kept out because it means "no second socket" in
  // sock2s and because entry 0 of clientaddrs holds the latest TCP peer.
  if (fd < 1 || fd >= kSockets) {
    std::fprintf(stderr, "Socket number=%d out of range\n", fd);
    close_quietly(fd);
    close_quietly(second);
    return -5;
  }
  protocols[fd] = p.protocol;
  openflags[fd] = flags;
  sock2s[fd] = second;
  clientaddrs[fd] = remote;
  // Reuse before the bind, so that several sockets can take one group.
  if (set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0) return failed("setting port reuse", address, fd, second, -3);
  bool nonblocking = (flags & (NIO_MSGUDP | NIO_MSGHTTP)) != 0;
  if (udp) {
    if (flags & NIO_BINDPEER) {
      nonblocking = true;
    } else if (flags & NIO_MCAST) {
      nonblocking = true;
      if (is_group(word_of(remote))) {
        // The join names the local interface, so it must come before the local address is replaced
        // by the group's. On Linux, binding to the group address keeps out datagrams sent to other
        // addresses on the same port.
        ip_mreq m{};
        m.imr_multiaddr = remote.sin_addr;
        m.imr_interface = local.sin_addr;
        if (b.sock_setopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
          return failed("joining multicast group", address, fd, second, -5);
        local.sin_addr = remote.sin_addr;
      }
    }
    // Multicast leaves with a hop limit of 1 by default and would not pass a router.
    const unsigned char ttl = 20;
    if (b.sock_setopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
      return failed("setting port ttl", address, fd, second, -5);
    if (b.sock_bind(fd, local) != 0) return failed("binding socket", address, fd, second, -4);
  } else {
    // A local side is bound only when the text named one; otherwise the system picks the address
    // and port.
    if (p.has_local && b.sock_bind(fd, local) != 0) return failed("binding socket", address, fd, second, -4);
    if (b.sock_connect(fd, &remote) != 0) return failed("connecting socket", address, fd, second, -4);
    // nioRecon connects to this entry whichever socket it is given, so each successful TCP connect
    // replaces its target.
    clientaddrs[0] = remote;
  }
  // Set after the connect, because a connect on a nonblocking socket returns before it is done and
  // would count as failed here.
  if (b.sock_blocking(fd, !nonblocking) != 0) return failed("unblocking socket", address, fd, second, -2);
  // Message sockets keep the system's buffer sizes; the sizing below is for the other sockets.
  if (flags & (NIO_MSGUDP | NIO_MSGHTTP)) return fd;
  const int want = (flags & (NIO_PAIR | NIO_BIGBUF)) ? 0x1000000 : 0x20000;
  if (set_int(fd, SOL_SOCKET, SO_RCVBUF, want) != 0)
    return failed("sizing receive socket buffer", address, fd, second, -3);
  if (set_int(fd, SOL_SOCKET, SO_SNDBUF, want) != 0)
    return failed("sizing send socket buffer", address, fd, second, -3);
  int got = 0;
  // The system may grant less than was asked for. That is only reported, and the open still
  // succeeds.
  unsigned len = sizeof got;
  if (b.sock_getopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0 && got < want)
    std::fprintf(stderr, "RCV buffer is only %d bytes\n", got);
  len = sizeof got;
  if (b.sock_getopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &len) == 0 && got < want)
    std::fprintf(stderr, "SND buffer is only %d bytes\n", got);
  return fd;
}

int nioClose(int sock) {
  if (in_table(sock) && sock2s[sock] > 0) {
    qor::backend().sock_close(sock2s[sock]);
    // Zeroed so that a repeated close cannot hit this number after the system has given it to
    // another socket.
    sock2s[sock] = 0;
  }
  return qor::backend().sock_close(sock);
}

int nioSend(int sock, int offset, const void* data, int length, int pace) {
  if (!in_table(sock) || length < 0 || (data == nullptr && length > 0)) {
    errno = in_table(sock) ? EINVAL : EBADF;
    perrn("sendto");
    return -1;
  }
  iovec v{const_cast<void*>(data), size_t(length)};
  return int(qor::net::nio::send_gather(sock, offset, &v, 1, pace));
}

int nioRecv(int sock, int, void* buffer, int size) {
  if (!in_table(sock) || size < 0 || (buffer == nullptr && size > 0)) {
    errno = in_table(sock) ? EINVAL : EBADF;
    perrn("recvfrom");
    return -1;
  }
  sockaddr_in from{};
  const long r = recv_from(sock, buffer, size_t(size), &from);
  if (r < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    perrn("recvfrom");
    return -1;
  }
  // A socket bound to its peer's address takes the latest sender as its peer, so the next nioSend
  // answers it. The family test makes sure the receive really filled in a sender.
  if (protocols[sock] == NIO_UDP && (openflags[sock] & NIO_BINDPEER) && from.sin_family == AF_INET)
    clientaddrs[sock] = from;
  return int(r);
}

int nioRecon(int sock, int how) {
  qor::Backend& b = qor::backend();
  // Blocking during the connect, so that its result is final when it returns. Afterwards the
  // socket is nonblocking, whatever it was before, and the connect's errno is restored for the
  // report.
  b.sock_blocking(sock, true);
  const int r = b.sock_connect(sock, how < 0 ? nullptr : &clientaddrs[0]);
  const int e = errno;
  b.sock_blocking(sock, false);
  errno = e;
  if (r < 0) perrn("reconnecting socket");
  return r;
}

void nudelay(int microseconds) {
  if (microseconds <= 0) return;
  qor::Clock& c = qor::clock();
  // Whole steps of 10 ms are slept and the rest is spun for precision: 25000 us sleeps 20000 and
  // spins 5000. The spin's start is read after the sleep, so a late wake-up lengthens the delay
  // and does not shorten it.
  const uint64_t whole = uint64_t(microseconds) / 10000 * 10000;
  if (whole > 0) c.sleep_us(whole);
  const uint64_t rest = uint64_t(microseconds) - whole;
  if (rest == 0) return;
  const uint64_t start = c.now_us();
  while (c.now_us() - start < rest) {}
}

double nioTime(void) { return qor::clock().wall(); }

void* nioAlloc(size_t size) { return std::malloc(size); }

int nioFree(void* block) {
  std::free(block);
  return 0;
}

void perrn(const char* tag) {
  const int e = errno;
  std::fprintf(stderr, "nioErr %s : %s\n", tag ? tag : "", std::strerror(e));
}

void perrnu(const char* tag, const char* address) {
  const int e = errno;
  std::fprintf(stderr, "nioErr %s on url=%s : %s\n", tag ? tag : "", address ? address : "", std::strerror(e));
}

} // extern "C"
