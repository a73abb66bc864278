// A network device's stream over loopback against plain socket loops of the
// same datagrams in the same run: the library's path against its yardstick,
// not two of the library's own paths against each other.
//
// Receive: a sender thread sends QOR datagrams (64-byte header, a 1 KiB or
// 8 KiB payload, numbered in order) with sendmmsg, never more than a window
// ahead of what the receiver took (so no datagram is lost), first to the
// library's input channel (its stream thread fills a 16 MiB ring), then to
// a plain recvmmsg loop that scatters the same datagrams into a ring of the
// same size. Send: the library's output channel sends the ring from the
// status calls as fast as the rate allows, then a plain sendmmsg loop sends
// the same datagrams at the same pace; a drain thread counts what arrives.
//
// Both rings are of one kind and in one state when the timed run starts: a
// fresh anonymous mapping (the simulated driver's DMA buffer; the plain
// loop's own), each page already reached once by the kernel. On this
// virtual machine the kernel's first access to a page of a fresh mapping
// costs some 30-50 us, 120-200 ms for the first pass of a 16 MiB ring: a
// once-only cost that a driver's long-lived DMA buffer pays at its first
// use, not in each run, and that the plain loop's ring (a vector the
// allocator hands back from the previous run) had already paid, while the
// library's paid it inside every timed run.
//
// Counters: the library's and the plain loop's datagrams per second, their
// ratio (library / plain loop: 1 is the yardstick's speed) and the
// datagrams lost. Sending runs at 4 GB/s (more than loopback takes: no
// limit; the drain cannot keep up and both lose datagrams) and at 100 MB/s,
// where nothing may be lost. Each figure is given as the minimum, median
// and maximum of five runs.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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

constexpr int kHeader = 64;
constexpr int kRingBytes = 16 << 20;
constexpr uint32_t kPackets = 1 << 16;
constexpr int kWindowBytes = 1 << 20; // payload the sender may run ahead
constexpr int kBatch = 64;
constexpr double kStallSeconds = 2; // a run without progress this long has lost datagrams

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int udp_socket(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  const sockaddr_in a = loopback("127.0.0.1", port);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return fd;
}

// Makes the kernel reach each page of the ring once, writing zeros into it
// (a read from /dev/zero): what a ring that is in use already has behind
// it. False when /dev/zero cannot be read.
bool kernel_zeroes(uint8_t* ring, size_t bytes) {
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t r = ::read(fd, ring + done, bytes - done);
    if (r <= 0) break;
    done += size_t(r);
  }
  ::close(fd);
  return done == bytes;
}

// The plain loop's ring: a fresh anonymous mapping, as the simulated
// driver's DMA buffer is, its pages made ready as the library's are.
struct PlainRing {
  uint8_t* bytes =
      static_cast<uint8_t*>(::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  bool ok = bytes != MAP_FAILED && kernel_zeroes(bytes, kRingBytes);
  PlainRing() = default;
  PlainRing(const PlainRing&) = delete;
  PlainRing& operator=(const PlainRing&) = delete;
  ~PlainRing() {
    if (bytes != MAP_FAILED) ::munmap(bytes, kRingBytes);
  }
  uint8_t* data() { return bytes; }
};

// The ramp the send runs send: word i of the ring holds i.
void fill_ramp(uint8_t* ring) {
  for (int i = 0; i < kRingBytes / 4; ++i) std::memcpy(ring + 4 * i, &i, 4);
}

// The QOR datagrams of a run: header k, payload words of the ramp.
struct Datagrams {
  int payload_bytes;
  std::vector<uint8_t> headers = std::vector<uint8_t>(size_t(kBatch) * kHeader);
  std::vector<uint8_t> payload;
  explicit Datagrams(int bytes) : payload_bytes(bytes), payload(size_t(bytes)) {
    for (int i = 0; i < bytes / 4; ++i) std::memcpy(payload.data() + 4 * i, &i, 4);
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
void set_message(mmsghdr& m, iovec (&iov)[2], uint8_t* header, uint8_t* payload, int payload_bytes, sockaddr_in* to) {
  iov[0] = {header, size_t(kHeader)};
  iov[1] = {payload, size_t(payload_bytes)};
  m.msg_hdr = {};
  if (to != nullptr) {
    m.msg_hdr.msg_name = to;
    m.msg_hdr.msg_namelen = sizeof *to;
  }
  m.msg_hdr.msg_iov = iov;
  m.msg_hdr.msg_iovlen = 2;
}

// Sends kPackets numbered datagrams to port, never more than the window
// ahead of taken(); false when the receiver stopped taking them.
template <class Taken> bool send_all(int fd, int port, int payload_bytes, Taken taken) {
  Datagrams d(payload_bytes);
  const uint32_t window = uint32_t(kWindowBytes / payload_bytes);
  sockaddr_in to = loopback("127.0.0.1", port);
  iovec iov[kBatch][2];
  mmsghdr m[kBatch]{};
  uint32_t next = 0, seen = 0;
  auto progress = Clock::now();
  while (next < kPackets) {
    const uint32_t done = taken();
    if (done != seen) {
      seen = done;
      progress = Clock::now();
    } else if (seconds(progress, Clock::now()) > kStallSeconds) {
      return false;
    }
    if (next >= done + window) {
      std::this_thread::yield();
      continue;
    }
    const uint32_t n = std::min<uint32_t>({uint32_t(kBatch), kPackets - next, done + window - next});
    for (uint32_t b = 0; b < n; ++b)
      set_message(m[b], iov[b], d.header(int(b), next + b), d.payload.data(), payload_bytes, &to);
    const int r = ::sendmmsg(fd, m, n, 0);
    if (r > 0) next += uint32_t(r);
  }
  return true;
}

// Waits until taken() reaches kPackets; false after kStallSeconds without
// progress.
template <class Taken> bool wait_taken(Taken taken) {
  uint32_t seen = taken();
  auto progress = Clock::now();
  while (seen < kPackets) {
    std::this_thread::yield();
    const uint32_t now = taken();
    if (now != seen) {
      seen = now;
      progress = Clock::now();
    } else if (seconds(progress, Clock::now()) > kStallSeconds) {
      return false;
    }
  }
  return true;
}

// A network device with stream port 1 of dir on a 16 MiB ring.
struct Device {
  qor::sim::Platform sim;
  std::unique_ptr<QUBSTRUCT> h = std::make_unique<QUBSTRUCT>();
  MAPSTRUCT map{};
  int ch = -1;
  int payload_bytes;
  Device(int dir, int payload, const std::string& more, int rate = 1000000000) : payload_bytes(payload) {
    qor::set_clock(nullptr); // the host clock: the stream waits for real
    // NPORT=0: a free local port.
    niotest::open_stream(h.get(), "PKTMODE=QOR,PKTLEN=" + std::to_string(payload) + ",NPORT=0" + more, dir, rate, map,
                         kRingBytes, ch);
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
    const int64_t words = int64_t(std::atomic_ref<int32_t>(const_cast<int32_t&>(b[qor::datapath::Hcycle])).load()) *
                              (kRingBytes / 4) +
                          std::atomic_ref<int32_t>(const_cast<int32_t&>(b[qor::datapath::Hindex])).load();
    return uint32_t(words * 4 / payload_bytes);
  }
};

// The library's input channel: seconds for kPackets, or -1.
double library_receive(int payload) {
  Device dev(-1, payload, "");
  // The ring's pages are made before the timed run, as the plain loop's
  // are: a driver's DMA buffer is pinned memory, there before the stream
  // starts, where the simulated driver's is a fresh mapping whose pages the
  // first pass would otherwise make.
  if (dev.ch <= 0 || !kernel_zeroes(static_cast<uint8_t*>(dev.map.vaddr), kRingBytes)) return -1;
  if (qub_dmafunc(dev.h.get(), dev.ch, -2) != 0) return -1;
  const int port = port_of(dev.h->ssock);
  const int fd = udp_socket(0);
  const auto t0 = Clock::now();
  const bool ok = send_all(fd, port, payload, [&] { return dev.packets(); }) && wait_taken([&] { return dev.packets(); });
  const auto t1 = Clock::now();
  ::close(fd);
  return ok ? seconds(t0, t1) : -1;
}

// A plain recvmmsg loop into a ring: seconds for kPackets, or -1.
double plain_receive(int payload) {
  PlainRing ring;
  if (!ring.ok) return -1;
  const int rx = udp_socket(0);
  timeval tv{0, 100000};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<uint32_t> taken{0};
  std::atomic<bool> give_up{false};
  std::thread t([&] {
    std::vector<uint8_t> heads(size_t(kBatch) * kHeader);
    iovec iov[kBatch][2];
    mmsghdr m[kBatch];
    uint32_t k = 0;
    while (k < kPackets && !give_up.load()) {
      for (int b = 0; b < kBatch; ++b) {
        const size_t at = (size_t(k + uint32_t(b)) * size_t(payload)) % kRingBytes;
        set_message(m[b], iov[b], heads.data() + b * kHeader, ring.data() + at, payload, nullptr);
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
  auto now_taken = [&] { return taken.load(std::memory_order_acquire); };
  const bool ok = send_all(fd, port_of(rx), payload, now_taken) && wait_taken(now_taken);
  give_up = true;
  t.join();
  const auto t1 = Clock::now();
  ::close(fd);
  ::close(rx);
  return ok ? seconds(t0, t1) : -1;
}

// Counts datagrams arriving at fd until told to stop.
struct Drain {
  int fd = udp_socket(0);
  std::atomic<uint64_t> got{0};
  std::atomic<bool> stop{false};
  std::thread t;
  explicit Drain(int datagram) {
    timeval tv{0, 10000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    t = std::thread([this, datagram] {
      std::vector<uint8_t> buf(size_t(kBatch) * size_t(datagram));
      iovec iov[kBatch];
      mmsghdr m[kBatch];
      while (!stop.load()) {
        for (int b = 0; b < kBatch; ++b) {
          iov[b] = {buf.data() + size_t(b) * size_t(datagram), size_t(datagram)};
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
double library_send(int payload, uint64_t& lost, int samples_per_second) {
  Drain drain(kHeader + payload);
  Device dev(1, payload, ",IPSOCK=" + std::to_string(port_of(drain.fd)), samples_per_second);
  if (dev.ch <= 0) return -1;
  uint8_t* ring = static_cast<uint8_t*>(dev.map.vaddr);
  if (!kernel_zeroes(ring, kRingBytes)) return -1;
  fill_ramp(ring);
  if (qub_dmafunc(dev.h.get(), dev.ch, -2) != 0) return -1;
  const auto t0 = Clock::now();
  while (dev.packets() < kPackets) qub_dmafunc(dev.h.get(), dev.ch, -4);
  const auto t1 = Clock::now();
  const uint64_t sent = dev.packets();
  lost = sent - drain.settle(sent);
  return seconds(t0, t1) * double(kPackets) / double(sent);
}

// A plain sendmmsg loop of the same datagrams, paced like the library at
// samples_per_second: seconds for kPackets.
double plain_send(int payload, uint64_t& lost, int samples_per_second) {
  Drain drain(kHeader + payload);
  PlainRing ring;
  if (!ring.ok) return -1;
  fill_ramp(ring.data());
  const int fd = udp_socket(0);
  sockaddr_in to = loopback("127.0.0.1", port_of(drain.fd));
  std::vector<uint8_t> heads(size_t(kBatch) * kHeader);
  iovec iov[kBatch][2];
  mmsghdr m[kBatch];
  const auto t0 = Clock::now();
  const double bytes_per_second = 2.0 * samples_per_second;
  for (uint32_t k = 0; k < kPackets;) {
    if (double(k) * payload > seconds(t0, Clock::now()) * bytes_per_second) continue;
    const int n = int(std::min<uint32_t>(kBatch, kPackets - k));
    for (int b = 0; b < n; ++b) {
      const uint32_t i = k + uint32_t(b);
      std::memcpy(heads.data() + b * kHeader + 4, &i, 4);
      set_message(m[b], iov[b], heads.data() + b * kHeader, ring.data() + (size_t(i) * size_t(payload)) % kRingBytes,
                  payload, &to);
    }
    const int r = ::sendmmsg(fd, m, unsigned(n), 0);
    if (r > 0) k += uint32_t(r);
  }
  const auto t1 = Clock::now();
  lost = kPackets - drain.settle(kPackets);
  ::close(fd);
  return seconds(t0, t1);
}

void report(benchmark::State& state, double lib, double plain, int payload, const char* label) {
  const double n = double(kPackets) * double(state.iterations());
  state.counters["lib_pps"] = n / lib;
  state.counters["plain_pps"] = n / plain;
  state.counters["ratio"] = plain / lib;
  state.SetBytesProcessed(int64_t(n) * payload);
  state.SetLabel(label);
}

// One iteration a run, five runs: their minimum, median and maximum.
void five_runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->DisplayAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// Argument: payload bytes.
void BM_Receive(benchmark::State& state) {
  const int payload = int(state.range(0));
  double lib = 0, plain = 0;
  for (auto _ : state) {
    const double a = library_receive(payload), b = plain_receive(payload);
    if (a < 0 || b < 0) {
      state.SkipWithError(
          "a ring or a stream could not be set up, or datagrams were lost on loopback (the receiver "
          "fell a window behind)");
      return;
    }
    lib += a;
    plain += b;
  }
  report(state, lib, plain, payload, "ratio = library input stream / plain recvmmsg loop");
}
BENCHMARK(BM_Receive)
    ->ArgName("payload")
    ->Arg(1024)
    ->Arg(8192)
    ->Apply(five_runs);

// Arguments: payload bytes, samples per second (16-bit samples; 2e9, or
// 4 GB/s, is more than loopback takes).
void BM_Send(benchmark::State& state) {
  const int payload = int(state.range(0));
  const int rate = int(state.range(1));
  double lib = 0, plain = 0;
  uint64_t lib_lost = 0, plain_lost = 0;
  for (auto _ : state) {
    uint64_t a = 0, b = 0;
    const double l = library_send(payload, a, rate), p = plain_send(payload, b, rate);
    if (l < 0 || p < 0) {
      state.SkipWithError("a ring or a stream could not be set up");
      return;
    }
    lib += l;
    plain += p;
    lib_lost += a;
    plain_lost += b;
  }
  report(state, lib, plain, payload, "ratio = library output stream / plain sendmmsg loop");
  state.counters["lib_lost"] = double(lib_lost);
  state.counters["plain_lost"] = double(plain_lost);
}
BENCHMARK(BM_Send)
    ->ArgNames({"payload", "rate"})
    ->Args({1024, 2000000000})
    ->Args({8192, 2000000000})
    ->Args({1024, 50000000})
    ->Apply(five_runs);

} // namespace

BENCHMARK_MAIN();
