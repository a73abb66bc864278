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
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "datapath/dmaaddr.h"
#include "fuzz_input.h"
#include "net/nio/nio_fixture.h"
#include "net/nio/stream.h"
#include "net/nio/vrt.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

constexpr int kRingBytes = 2048; // two 1024-byte packets: an input of three wraps the ring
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

// The stream thread sleeps on the virtual clock after each receive that
// found nothing; a timer due at its next sleep holds it there instead of
// letting it poll on while this thread sends, and tells when it has taken
// everything: a sleep that follows an empty receive begun after the last
// send. From there it stays held until the stop has cleared the channel's
// ToDo word (which it looks at next, and ends): released before, it would
// poll its empty socket until this thread came to the stop, for a whole
// time slice of the processor when the two share one. Held in its sleep,
// the thread costs nothing.
class Gate {
public:
  explicit Gate(qor::VirtualClock& clock) : clock_(clock), timer_(clock, [this](uint64_t now) { due(now); }) {}
  // Before the stream starts: holds it at its first sleep until the
  // datagrams are sent. todo: the channel's ToDo word.
  void arm(const int32_t* todo) {
    std::lock_guard<std::mutex> g(m_);
    owner_ = std::this_thread::get_id();
    phase_ = kHold;
    todo_ = todo;
    sent_ = taken_ = false;
    timer_.at(clock_.time_us() + 1);
  }
  // Every datagram is on the stream's socket.
  void sent() {
    {
      std::lock_guard<std::mutex> g(m_);
      sent_ = true;
    }
    cv_.notify_all();
  }
  // Waits until the stream has taken everything, or ended by itself (which
  // only its status tells: the look at it every 10 ms).
  void wait_taken(QUBSTRUCT* p, int ch) {
    std::unique_lock<std::mutex> g(m_);
    while (!taken_ && qub_dmafunc(p, ch, -13) == 1) cv_.wait_for(g, std::chrono::milliseconds(10));
  }
  // The timer is idle after (the stream did not start, or ended by itself).
  void cancel() { timer_.cancel(); }

private:
  enum Phase { kHold, kDrain, kIdle };
  bool stopped() const { return std::atomic_ref<int32_t>(const_cast<int32_t&>(*todo_)).load() == 0; }
  // Runs in the stream thread's sleep; a move of the clock in this thread
  // leaves the timer for the stream thread's next sleep.
  void due(uint64_t now) {
    if (std::this_thread::get_id() == owner_) {
      timer_.at(now + 1);
      return;
    }
    std::unique_lock<std::mutex> g(m_);
    if (phase_ == kHold) {
      // Its receives from here on come after the last send: the sleep
      // after the next empty one ends the input.
      cv_.wait(g, [this] { return sent_; });
      phase_ = kDrain;
      timer_.at(now + 1);
    } else if (phase_ == kDrain) {
      phase_ = kIdle;
      taken_ = true;
      cv_.notify_all();
      // The stop tells nobody: a look every 20 microseconds, each a
      // sleep of this thread.
      while (!stopped()) cv_.wait_for(g, std::chrono::microseconds(20));
    }
  }

  qor::VirtualClock& clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  Phase phase_ = kIdle;
  const int32_t* todo_ = nullptr;
  bool sent_ = false, taken_ = false;
  qor::VirtualClock::Timer timer_;
};

struct FuzzNet {
  qor::sim::Platform sim;
  int card = bound("127.0.0.1"), foreign = bound("127.0.0.2");
  Stream streams[8];
  Gate gate{sim.virtual_clock()};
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
  // A mode whose stream did not set up would take every input as a no-op.
  for (const Stream& s : net().streams) QUB_FUZZ_CHECK(s.ch > 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qor::net::dump_vrt_bytes(data, size);
  FuzzNet& n = net();
  qorfuzz::Input in(data, size);
  Stream& s = n.streams[in.byte() % 8];
  if (s.ch <= 0) return 0;
  QUBSTRUCT* p = s.h.get();
  const int32_t* b = p->dmac[s.ch - 1];
  n.gate.arm(&b[qor::datapath::ToDo]);
  if (qub_dmafunc(p, s.ch, -2) != 0) {
    n.gate.cancel();
    return 0;
  }
  sockaddr_in to = niotest::loopback("127.0.0.1", niotest::port_of(p->ssock));
  while (in.left() > 0) {
    const uint32_t head = uint32_t(in.byte()) | uint32_t(in.byte()) << 8;
    const std::span<const uint8_t> d = in.take(head & 0x7FFF);
    ::sendto((head & 0x8000) ? n.foreign : n.card, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  n.gate.sent();
  n.gate.wait_taken(p, s.ch);
  const int32_t at = std::atomic_ref<int32_t>(const_cast<int32_t&>(b[qor::datapath::Hindex])).load();
  QUB_FUZZ_CHECK(at >= 0 && at < kRingBytes / 4);
  // The stop clears ToDo and then waits for the thread, which the gate lets go.
  QUB_FUZZ_CHECK(qub_dmafunc(p, s.ch, 0) == 0);
  n.gate.cancel();
  QUB_FUZZ_CHECK(p->sthread == 0 && p->ssock == 0);
  return 0;
}
