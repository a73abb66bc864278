// Datagrams of any content and length into a network device's input
// stream, and the VITA-49 dump of any packet: a mode byte (2-9 by its value
// modulo 8, plus 2), then datagrams, each a 16-bit little-endian length
// (bit 15: from the foreign sender 127.0.0.2) and its bytes. The stream must
// keep its position inside the ring and write nothing outside it; the dump
// reads nothing past the bytes given.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datapath/dmaaddr.h"
#include "fuzz_input.h"
#include "net/nio/nio_fixture.h"
#include "net/nio/stream.h"
#include "net/nio/vrt.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

constexpr int kRingBytes = 65536;
const char* kModes[] = {"UDP", "QOR", "SDDS", "VRT", "VRTL", "VRTW", "VRTX", "VRTD"};

int bound(const char* ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

struct Stream {
  std::unique_ptr<QUBSTRUCT> h = std::make_unique<QUBSTRUCT>();
  MAPSTRUCT map{};
  int ch = -1;
};

struct FuzzNet {
  qor::sim::Platform sim;
  int card = bound("127.0.0.1"), foreign = bound("127.0.0.2");
  Stream streams[8];
  FuzzNet() {
    for (int m = 0; m < 8; ++m) {
      Stream& s = streams[m];
      // NPORT=0: a free port.
      niotest::open_stream(s.h.get(), "PKTLEN=1024,NPORT=0,PKTMODE=" + std::string(kModes[m]), -1, 1000000, s.map,
                           kRingBytes, s.ch);
    }
  }
};

FuzzNet& net() {
  static FuzzNet* n = [] {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    return new FuzzNet;
  }();
  return *n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  qorfuzz::small_thread_stacks(); // each input starts and stops the stream's thread
  net();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qor::net::dump_vrt_bytes(data, size);
  FuzzNet& n = net();
  qorfuzz::Input in(data, size);
  Stream& s = n.streams[in.byte() % 8];
  if (s.ch <= 0) return 0;
  QUBSTRUCT* p = s.h.get();
  if (qub_dmafunc(p, s.ch, -2) != 0) return 0;
  sockaddr_in to = niotest::loopback("127.0.0.1", niotest::port_of(p->ssock));
  while (in.left() > 0) {
    const uint32_t head = uint32_t(in.byte()) | uint32_t(in.byte()) << 8;
    std::vector<uint8_t> d;
    for (uint32_t k = 0; k < (head & 0x7FFF) && in.left() > 0; ++k) d.push_back(in.byte());
    ::sendto((head & 0x8000) ? n.foreign : n.card, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The stream thread has taken everything once it slept on an empty socket
  // twice (each sleep moves the virtual clock a millisecond).
  const uint64_t t0 = n.sim.virtual_clock().time_us();
  while (n.sim.virtual_clock().time_us() < t0 + 2000 && qub_dmafunc(p, s.ch, -13) == 1) std::this_thread::yield();
  const int32_t* b = p->dmac[s.ch - 1];
  const int32_t at = std::atomic_ref<int32_t>(const_cast<int32_t&>(b[qor::dma::Hindex])).load();
  QUB_FUZZ_CHECK(at >= 0 && at < kRingBytes / 4);
  QUB_FUZZ_CHECK(qub_dmafunc(p, s.ch, 0) == 0);
  QUB_FUZZ_CHECK(p->sthread == 0 && p->ssock == 0);
  return 0;
}
