// A network device's stream over loopback against raw socket loops of the
// same datagrams in the same run.
//
// Receive: a sender thread sends 1088-byte QOR datagrams (64-byte header,
// 1024-byte payload, numbered in order) with sendmmsg, never more than a
// window ahead of what the receiver took (so no datagram is lost), first to
// the library's input channel (its stream thread fills a 16 MiB ring), then
// to a raw recvmmsg loop that scatters the same datagrams into a ring of
// the same size. Send: the library's output channel sends the ring from the
// status calls as fast as the rate allows, then a raw sendmmsg loop sends
// the same datagrams; a drain thread counts what arrives.
//
// Counters: the library's and the raw loop's datagrams per second, their
// ratio (library / raw) and the datagrams lost. Sending runs without limit
// (the drain cannot keep up: both lose datagrams) and at 100 MB/s, where
// nothing may be lost.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datapath/dmaaddr.h"
#include "net/nio/nio_fixture.h"
#include "os/clock.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

using Clock = std::chrono::steady_clock;
using niotest::loopback;
using niotest::port_of;

constexpr int kHeader = 64, kPayload = 1024, kDatagram = kHeader + kPayload;
constexpr int kRingBytes = 16 << 20;
constexpr uint32_t kPackets = 1 << 16; // four passes of the ring
constexpr uint32_t kWindow = 512;      // datagrams the sender may run ahead
constexpr int kBatch = 64;

int udp_socket(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  const sockaddr_in a = loopback("127.0.0.1", port);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return fd;
}
// The QOR datagrams of the run: header k, payload words of the ramp.
struct Datagrams {
  std::vector<uint8_t> headers = std::vector<uint8_t>(size_t(kBatch) * kHeader);
  std::vector<uint8_t> payload = std::vector<uint8_t>(kPayload);
  Datagrams() {
    for (int i = 0; i < kPayload / 4; ++i) std::memcpy(payload.data() + 4 * i, &i, 4);
    for (int b = 0; b < kBatch; ++b) std::memcpy(headers.data() + b * kHeader, "efg", 4);
  }
  uint8_t* header(int b, uint32_t k) {
    uint8_t* h = headers.data() + b * kHeader;
    std::memcpy(h + 4, &k, 4);
    return h;
  }
};

// Message m of a batch: a header and a payload, sent to `to` (nullptr: a
// message to receive into).
void set_message(mmsghdr& m, iovec (&iov)[2], uint8_t* header, uint8_t* payload, sockaddr_in* to) {
  iov[0] = {header, size_t(kHeader)};
  iov[1] = {payload, size_t(kPayload)};
  m.msg_hdr = {};
  if (to != nullptr) {
    m.msg_hdr.msg_name = to;
    m.msg_hdr.msg_namelen = sizeof *to;
  }
  m.msg_hdr.msg_iov = iov;
  m.msg_hdr.msg_iovlen = 2;
}

// Sends kPackets numbered datagrams to port, never more than kWindow ahead
// of taken().
template <class Taken> void send_all(int fd, int port, Taken taken) {
  Datagrams d;
  sockaddr_in to = loopback("127.0.0.1", port);
  iovec iov[kBatch][2];
  mmsghdr m[kBatch]{};
  uint32_t next = 0;
  while (next < kPackets) {
    const uint32_t done = taken();
    if (next >= done + kWindow) {
      std::this_thread::yield();
      continue;
    }
    const uint32_t n = std::min<uint32_t>({uint32_t(kBatch), kPackets - next, done + kWindow - next});
    for (uint32_t b = 0; b < n; ++b) set_message(m[b], iov[b], d.header(int(b), next + b), d.payload.data(), &to);
    const int r = ::sendmmsg(fd, m, n, 0);
    if (r > 0) next += uint32_t(r);
  }
}

// A network device with stream port 1 of dir on a 16 MiB ring.
struct Device {
  qor::sim::Platform sim;
  std::unique_ptr<QUBSTRUCT> h = std::make_unique<QUBSTRUCT>();
  MAPSTRUCT map{};
  int ch = -1;
  int port = 0; // the stream socket's, once started
  Device(int dir, const std::string& more, int rate = 1000000000) {
    qor::set_clock(nullptr); // the host clock: the stream waits for real
    // NPORT=0: a free local port.
    niotest::open_stream(h.get(), "PKTMODE=QOR,PKTLEN=1024,NPORT=0" + more, dir, rate, map, kRingBytes, ch);
  }
  ~Device() {
    if (ch > 0) {
      qub_dmafunc(h.get(), ch, 0);
      qub_mapmem(h.get(), &map, kRingBytes, -1);
    }
    qub_close(h.get());
  }
  uint32_t packets() const {
    const int32_t* b = h->dmac[ch - 1];
    const int64_t words = int64_t(std::atomic_ref<int32_t>(const_cast<int32_t&>(b[qor::dma::Hcycle])).load()) *
                              (kRingBytes / 4) +
                          std::atomic_ref<int32_t>(const_cast<int32_t&>(b[qor::dma::Hindex])).load();
    return uint32_t(words * 4 / kPayload);
  }
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The library's input channel: seconds for kPackets.
double library_receive() {
  Device dev(-1, "");
  if (dev.ch <= 0 || qub_dmafunc(dev.h.get(), dev.ch, -2) != 0) return -1;
  dev.port = port_of(dev.h->ssock);
  const int fd = udp_socket(0);
  const auto t0 = Clock::now();
  send_all(fd, dev.port, [&] { return dev.packets(); });
  while (dev.packets() < kPackets) std::this_thread::yield();
  const auto t1 = Clock::now();
  ::close(fd);
  return seconds(t0, t1);
}

// A raw recvmmsg loop into a ring: seconds for kPackets.
double raw_receive() {
  const int rx = udp_socket(0);
  std::vector<uint8_t> ring(kRingBytes);
  std::atomic<uint32_t> taken{0};
  std::thread t([&] {
    std::vector<uint8_t> heads(size_t(kBatch) * kHeader);
    iovec iov[kBatch][2];
    mmsghdr m[kBatch];
    uint32_t k = 0;
    while (k < kPackets) {
      for (int b = 0; b < kBatch; ++b) {
        const size_t at = (size_t(k + uint32_t(b)) * kPayload) % kRingBytes;
        set_message(m[b], iov[b], heads.data() + b * kHeader, ring.data() + at, nullptr);
      }
      const int r = ::recvmmsg(rx, m, kBatch, MSG_WAITFORONE, nullptr);
      if (r > 0) {
        k += uint32_t(r);
        taken.store(k, std::memory_order_release);
      }
    }
  });
  const int fd = udp_socket(0);
  const auto t0 = Clock::now();
  send_all(fd, port_of(rx), [&] { return taken.load(std::memory_order_acquire); });
  t.join();
  const auto t1 = Clock::now();
  ::close(fd);
  ::close(rx);
  return seconds(t0, t1);
}

// Counts datagrams arriving at fd until told to stop.
struct Drain {
  int fd = udp_socket(0);
  std::atomic<uint64_t> got{0};
  std::atomic<bool> stop{false};
  std::thread t;
  Drain() {
    timeval tv{0, 10000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    t = std::thread([this] {
      std::vector<uint8_t> buf(size_t(kBatch) * kDatagram);
      iovec iov[kBatch];
      mmsghdr m[kBatch];
      while (!stop.load()) {
        for (int b = 0; b < kBatch; ++b) {
          iov[b] = {buf.data() + b * kDatagram, size_t(kDatagram)};
          m[b].msg_hdr = {};
          m[b].msg_hdr.msg_iov = &iov[b];
          m[b].msg_hdr.msg_iovlen = 1;
        }
        const int r = ::recvmmsg(fd, m, kBatch, MSG_WAITFORONE, nullptr);
        if (r > 0) got += uint64_t(r);
      }
    });
  }
  ~Drain() {
    stop = true;
    t.join();
    ::close(fd);
  }
  // Waits until n came or nothing more comes for 100 ms.
  uint64_t settle(uint64_t n) {
    uint64_t last = got.load();
    auto quiet = Clock::now();
    while (got.load() < n && seconds(quiet, Clock::now()) < 0.1) {
      if (got.load() != last) {
        last = got.load();
        quiet = Clock::now();
      }
      std::this_thread::yield();
    }
    return got.load();
  }
};

// The library's output channel at samples_per_second (16-bit samples):
// seconds for kPackets, and the datagrams lost.
double library_send(uint64_t& lost, int samples_per_second) {
  Drain drain;
  Device dev(1, ",IPSOCK=" + std::to_string(port_of(drain.fd)), samples_per_second);
  if (dev.ch <= 0) return -1;
  uint8_t* ring = static_cast<uint8_t*>(dev.map.vaddr);
  for (int i = 0; i < kRingBytes / 4; ++i) std::memcpy(ring + 4 * i, &i, 4);
  if (qub_dmafunc(dev.h.get(), dev.ch, -2) != 0) return -1;
  const auto t0 = Clock::now();
  while (dev.packets() < kPackets) qub_dmafunc(dev.h.get(), dev.ch, -4);
  const auto t1 = Clock::now();
  const uint64_t sent = dev.packets();
  lost = sent - drain.settle(sent);
  return seconds(t0, t1) * double(kPackets) / double(sent);
}

// A raw sendmmsg loop of the same datagrams, paced like the library at
// samples_per_second: seconds for kPackets.
double raw_send(uint64_t& lost, int samples_per_second) {
  Drain drain;
  std::vector<uint8_t> ring(kRingBytes);
  for (int i = 0; i < kRingBytes / 4; ++i) std::memcpy(ring.data() + 4 * i, &i, 4);
  const int fd = udp_socket(0);
  sockaddr_in to = loopback("127.0.0.1", port_of(drain.fd));
  std::vector<uint8_t> heads(size_t(kBatch) * kHeader);
  iovec iov[kBatch][2];
  mmsghdr m[kBatch];
  const auto t0 = Clock::now();
  const double bytes_per_second = 2.0 * samples_per_second;
  for (uint32_t k = 0; k < kPackets;) {
    if (double(k) * kPayload > seconds(t0, Clock::now()) * bytes_per_second) continue;
    for (int b = 0; b < kBatch; ++b) {
      const uint32_t n = k + uint32_t(b);
      std::memcpy(heads.data() + b * kHeader + 4, &n, 4);
      set_message(m[b], iov[b], heads.data() + b * kHeader, ring.data() + (size_t(n) * kPayload) % kRingBytes, &to);
    }
    const int r = ::sendmmsg(fd, m, kBatch, 0);
    if (r > 0) k += uint32_t(r);
  }
  const auto t1 = Clock::now();
  lost = kPackets - drain.settle(kPackets);
  ::close(fd);
  return seconds(t0, t1);
}

void BM_Receive(benchmark::State& state) {
  double lib = 0, raw = 0;
  for (auto _ : state) {
    lib += library_receive();
    raw += raw_receive();
  }
  const double n = double(kPackets) * double(state.iterations());
  state.counters["lib_pps"] = n / lib;
  state.counters["raw_pps"] = n / raw;
  state.counters["ratio"] = raw / lib;
  state.SetBytesProcessed(int64_t(n) * kPayload);
}
BENCHMARK(BM_Receive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Argument: samples per second (16-bit samples); the first without limit.
void BM_Send(benchmark::State& state) {
  const int rate = int(state.range(0));
  double lib = 0, raw = 0;
  uint64_t lib_lost = 0, raw_lost = 0;
  for (auto _ : state) {
    uint64_t a = 0, b = 0;
    lib += library_send(a, rate);
    raw += raw_send(b, rate);
    lib_lost += a;
    raw_lost += b;
  }
  const double n = double(kPackets) * double(state.iterations());
  state.counters["lib_pps"] = n / lib;
  state.counters["raw_pps"] = n / raw;
  state.counters["ratio"] = raw / lib;
  state.counters["lib_lost"] = double(lib_lost);
  state.counters["raw_lost"] = double(raw_lost);
  state.SetBytesProcessed(int64_t(n) * kPayload);
}
BENCHMARK(BM_Send)->Arg(1000000000)->Arg(50000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
