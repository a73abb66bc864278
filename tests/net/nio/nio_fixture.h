// Loopback peers of the host network tests: plain sockets of the test,
// never the library's, on 127.0.0.0/8 only, and a peer that answers as the
// simulated clock moves (so a test needs no thread).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "os/clock.h"
#include "qub.h"
#include "support/temp_dir.h"

namespace niotest {

inline sockaddr_in loopback(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline int port_of(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

inline std::string name_of(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  char ip[32];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// A test socket bound on a loopback address (port 0: a free one). Only a
// socket on a port of its own choosing allows address reuse: the library's
// sockets allow it too, and Linux may hand a library socket that binds
// port 0 the very port of a test peer that allows it, when the library then
// sends from the peer's address to the peer's address and takes its own
// datagram for the peer's reply.
struct Sock {
  int fd = -1;
  Sock(int type, const char* ip = "127.0.0.1", int port = 0) {
    fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = loopback(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd >= 0 && type == SOCK_STREAM) listen(fd, 8);
  }
  ~Sock() {
    if (fd >= 0) close(fd);
  }
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;
  int port() const { return port_of(fd); }
};

// A free UDP port p on 127.0.0.1 whose p + 10 is free too (the second
// socket of a pair); 0 when none was found.
inline int pair_base() {
  for (int tries = 0; tries < 50; ++tries) {
    Sock a(SOCK_DGRAM);
    Sock b(SOCK_DGRAM, "127.0.0.1", a.port() + 10);
    if (b.fd >= 0) return a.port();
  }
  return 0;
}

using qor::test::TempDir;

// Opens the network device at 127.0.0.1 with the items (NIC=0 makes it a
// network card, whose stream port is not handed to a card's network engine),
// gives it the address 127.0.0.1 (unless card_address is false) and sets up
// its stream port 1 of dir (16-bit real samples at rate) on a host ring of
// `bytes` mapped into map. ch: the port's channel, -1 when the set-up
// failed; false when the open failed (ch left as it was).
inline bool open_stream(QUBSTRUCT* h, const std::string& items, int dir, int rate, MAPSTRUCT& map, int bytes, int& ch,
                        bool card_address = true) {
  const std::string cfg = "QORNIC,NIC=0,ADDR=127.0.0.1," + items;
  if (qub_open(h, cfg.c_str(), nullptr, 0) != 1) return false;
  if (card_address) qub_setkeyl(h, 0, KEY_IPADDR, int32_t(0x0100007F)); // 127.0.0.1
  ch = qub_ioport(h, qor::datapath::PT_STREAM, 1, -1, dir, 16, rate, 0.0, 1, 0, 0);
  if (ch > 0 && (qub_mapmem(h, &map, bytes, 1) < 0 || qub_dmasetup(h, ch, dir, &map, -1, 0) < 1)) ch = -1;
  return true;
}

// A peer that answers each request with the next reply of its script (the
// last one again once the script is used up). It serves its socket each
// time the virtual clock moves a millisecond.
struct ScriptedPeer {
  std::vector<std::string> script;
  std::vector<std::string> requests;
  qor::os::VirtualClock::Timer timer;

  ScriptedPeer(qor::os::VirtualClock& clock, std::vector<std::string> replies)
      : script(std::move(replies)), timer(clock, [this](uint64_t now) {
          serve();
          timer.at(now + 1000);
        }) {
    timer.at(0);
  }
  virtual ~ScriptedPeer() = default;
  virtual void serve() = 0;
  // The reply to the request just taken, or null.
  const std::string* reply() const {
    return script.empty() ? nullptr : &script[std::min(requests.size(), script.size()) - 1];
  }
};

// A UDP peer; `from_fd`, when set, sends `foreign` before the first reply.
struct UdpPeer final : ScriptedPeer {
  Sock sock{SOCK_DGRAM};
  std::vector<std::string> acks; // 8-byte datagrams beginning with '{'
  int from_fd = -1;
  std::string foreign;

  using ScriptedPeer::ScriptedPeer;
  void serve() override {
    char buf[65536];
    sockaddr_in from{};
    socklen_t l = sizeof from;
    for (long r; (r = recvfrom(sock.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l)) >= 0;
         l = sizeof from) {
      std::string d(buf, size_t(r));
      if (d.size() == 8 && d[0] == '{') {
        acks.push_back(d);
        continue;
      }
      requests.push_back(d);
      const std::string* answer = reply();
      if (answer == nullptr) continue;
      if (from_fd >= 0) {
        sendto(from_fd, foreign.data(), foreign.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
        from_fd = -1;
      }
      sendto(sock.fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), l);
    }
  }
};

// An HTTP peer: accepts connections, reads each request up to its empty
// line and writes the reply on that connection.
struct HttpPeer final : ScriptedPeer {
  Sock listener{SOCK_STREAM};
  std::vector<int> conns;
  std::vector<std::string> pending;

  using ScriptedPeer::ScriptedPeer;
  ~HttpPeer() override {
    for (int c : conns) close(c);
  }
  void serve() override {
    for (int c; (c = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      conns.push_back(c);
      pending.emplace_back();
    }
    char buf[65536];
    for (size_t i = 0; i < conns.size(); ++i) {
      for (long r; (r = read(conns[i], buf, sizeof buf)) > 0;) pending[i].append(buf, size_t(r));
      const size_t end = pending[i].find("\r\n\r\n");
      if (end == std::string::npos) continue;
      requests.push_back(pending[i].substr(0, end + 4));
      pending[i].erase(0, end + 4);
      if (const std::string* answer = reply()) (void)!write(conns[i], answer->data(), answer->size());
    }
  }
};

} // namespace niotest
