// The backend table's IPv4 sockets: the host's calls, kept to loopback (and
// multicast groups on the loopback interface) by a backend that asks so.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/backend.h"

namespace qor::os {

namespace {

// The first octet of an address in network order.
uint8_t first_octet(in_addr a) { return reinterpret_cast<const uint8_t*>(&a.s_addr)[0]; }
bool is_loopback(in_addr a) { return first_octet(a) == 127; }
bool is_group(in_addr a) { return first_octet(a) >= 224 && first_octet(a) <= 239; }

uint32_t word_of(in_addr a) {
  const auto* b = reinterpret_cast<const uint8_t*>(&a.s_addr);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Fails the way a system call does, so callers can return the result directly.
int refuse() {
  errno = EACCES;
  return -1;
}

in_addr loopback_addr() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

} // namespace

int Backend::sock_open(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd >= 0 && loopback_only() && type == SOCK_DGRAM) {
    // Groups are sent to and received on the loopback interface only.
    const in_addr lo = loopback_addr();
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0) {
      // close() may overwrite errno, so the setsockopt error is kept across it for the caller.
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
  }
  return fd;
}

int Backend::sock_bind(int fd, const sockaddr_in& local) {
  if (loopback_only() && !is_loopback(local.sin_addr) && !is_group(local.sin_addr)) return refuse();
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
}

int Backend::sock_connect(int fd, const sockaddr_in* peer) {
  if (peer == nullptr) {
    // Connecting to AF_UNSPEC dissolves a datagram socket's association with its peer.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    return ::connect(fd, &none, sizeof none);
  }
  // This check has to stay in step with allowed_destination, which lets messages without an
  // address through on the strength of it.
  if (loopback_only() && !is_loopback(peer->sin_addr) && !is_group(peer->sin_addr)) return refuse();
  return ::connect(fd, reinterpret_cast<const sockaddr*>(peer), sizeof *peer);
}

int Backend::sock_setopt(int fd, int level, int name, const void* value, unsigned len) {
  if (loopback_only() && level == IPPROTO_IP) {
    // No group joined, and nothing sent, on another interface.
    if ((name == IP_ADD_MEMBERSHIP || name == IP_DROP_MEMBERSHIP) && len >= sizeof(ip_mreq)) {
      const auto* m = static_cast<const ip_mreq*>(value);
      if (!is_loopback(m->imr_interface)) return refuse();
    } else if (name == IP_MULTICAST_IF && len >= sizeof(in_addr)) {
      if (!is_loopback(*static_cast<const in_addr*>(value))) return refuse();
    } else if (name == IP_MULTICAST_IF || name == IP_ADD_MEMBERSHIP || name == IP_DROP_MEMBERSHIP) {
      // Reached when len is too short to hold the interface address, which then can't be checked.
      return refuse();
    }
  }
  return ::setsockopt(fd, level, name, value, socklen_t(len));
}

int Backend::sock_getopt(int fd, int level, int name, void* value, unsigned* len) {
  socklen_t l = len ? socklen_t(*len) : 0;
  const int r = ::getsockopt(fd, level, name, value, &l);
  if (len) *len = unsigned(l);
  return r;
}

int Backend::sock_blocking(int fd, bool blocking) {
  // The current flags are read first so that only O_NONBLOCK changes.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return -1;
  return ::fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

namespace {

bool allowed_destination(const msghdr& m) {
  if (m.msg_name == nullptr) return true; // the connected peer, checked at connect
  // The length is checked before the name is read as a sockaddr_in.
  if (m.msg_namelen < sizeof(sockaddr_in)) return false;
  const auto* a = static_cast<const sockaddr_in*>(m.msg_name);
  return a->sin_family == AF_INET && (is_loopback(a->sin_addr) || is_group(a->sin_addr));
}

} // namespace

long Backend::sock_sendmsg(int fd, const msghdr& m, int flags) {
  if (loopback_only() && !allowed_destination(m)) return refuse();
  // With MSG_NOSIGNAL, a stream whose peer has gone gives EPIPE instead of raising SIGPIPE in the
  // process.
  return long(::sendmsg(fd, &m, flags | MSG_NOSIGNAL));
}

int Backend::sock_sendmmsg(int fd, mmsghdr* v, unsigned n, int flags) {
  // The whole batch is checked before anything is sent: one bad address among five messages means
  // none of them goes out.
  if (loopback_only())
    for (unsigned i = 0; i < n; ++i)
      if (!allowed_destination(v[i].msg_hdr)) return refuse();
  return ::sendmmsg(fd, v, n, flags | MSG_NOSIGNAL);
}

long Backend::sock_recvmsg(int fd, msghdr& m, int flags) { return long(::recvmsg(fd, &m, flags)); }

int Backend::sock_recvmmsg(int fd, mmsghdr* v, unsigned n, int flags) { return ::recvmmsg(fd, v, n, flags, nullptr); }

int Backend::sock_poll(int fd, short events, int timeout_ms) {
  // The returned events are not passed on, so a positive result can also mean an error or hang-up
  // on fd.
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r;
}

int Backend::sock_close(int fd) { return ::close(fd); }

// Sets ip, in word_of's layout, only when it returns true.
bool Backend::resolve_ipv4(const char* host, uint32_t& ip) {
  if (host == nullptr || *host == '\0') return false;
  in_addr a{};
  // A numeric address needs no lookup and is accepted even when it is not loopback; the limit is
  // applied at bind, connect and send.
  if (::inet_pton(AF_INET, host, &a) == 1) {
    ip = word_of(a);
    return true;
  }
  if (loopback_only()) {
    // Zeroed and filled to one byte less than its size, so the name ends in a NUL even if cut
    // short.
    char self[256] = {};
    ::gethostname(self, sizeof self - 1);
    // Only these two names resolve here, and without asking the resolver.
    if (std::strcmp(host, "localhost") != 0 && std::strcmp(host, self) != 0) return false;
    ip = word_of(loopback_addr());
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  // Takes the first result; the AF_INET hint makes the cast valid, and the address is copied out
  // before the list is freed.
  ip = word_of(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr);
  ::freeaddrinfo(res);
  return true;
}

} // namespace qor::os
