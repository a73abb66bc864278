// DMA channels of a network device (card type 13) streamed over UDP with
// the simulated network card on loopback: every packet mode in both
// directions with every ring word checked, reordering, losses, datagrams set
// aside, the stop, the start's checks and the VITA-49 dump.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datapath/dmaaddr.h"
#include "net/net.h"
#include "net/nio/nio_fixture.h"
#include "net/nio/stream.h"
#include "net/nio/vrt.h"
#include "platform/sim/net/nic.h"
#include "platform/sim/net/wire.h"
#include "platform/sim/platform.h"
#include "support/capture.h"
#include "support/tshark.h"

namespace {

using niotest::port_of;
using qor::sim::NicPeer;
using qor::test::captured;
using Send = NicPeer::Send;

constexpr int kRingBytes = 65536;

// The entries of a folder (those not starting with a dot).
int entries_of(const char* dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// The library's stream threads running in this process (they are named
// "qubstream"; a sanitizer's runtime may start threads of its own at any time).
int threads_now() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "qubstream") ++n;
    }
    ::closedir(d);
  }
  return n;
}

// The stream threads once their count is want (a joined thread
// leaves the task list a moment after the join returns), or after 5 s.
int threads_settled(int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = threads_now();
  while (n != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::yield();
    n = threads_now();
  }
  return n;
}

uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

const char* kModeNames[] = {"AUTO", "NONE", "ETH", "UDP", "QOR", "SDDS", "VRT", "VRTL", "VRTW", "VRTX", "VRTD"};
const char* name_of(int mode) { return kModeNames[mode + 1]; }

// The ring's words that differ from want(word), as a text (the first few).
std::string ring_diff(const uint32_t* ring, uint32_t words, const std::function<uint32_t(uint32_t)>& want) {
  std::string out;
  int shown = 0;
  for (uint32_t w = 0; w < words; ++w)
    if (ring[w] != want(w) && shown++ < 8) out += "word " + std::to_string(w) + ": " + std::to_string(ring[w]) + "; ";
  return out;
}

class NetStream : public ::testing::Test {
protected:
  ~NetStream() override {
    if (opened) {
      qor::test::Capture quiet;
      qub_dmafunc(h.get(), ch, 0);
      if (map.vaddr != nullptr) qub_mapmem(h.get(), &map, ring_bytes, -1);
      qub_close(h.get());
    }
  }

  // Opens the network device with the items and sets up stream port 1 of
  // dir (16-bit real samples at rate) on a host ring of ring bytes.
  void open(const std::string& items, int dir, int rate = 1000000, int bytes = 0) {
    if (bytes > 0) ring_bytes = bytes;
    said = captured(
        [&] { opened = niotest::open_stream(h.get(), items, dir, rate, map, ring_bytes, ch, card_address); });
    ASSERT_TRUE(opened) << said;
    ASSERT_GT(ch, 0) << said;
    ASSERT_NE(map.vaddr, nullptr);
  }
  // Stops and closes what an earlier case of a test opened.
  void TearDownStream() {
    if (!opened) return;
    qor::test::Capture quiet;
    qub_dmafunc(h.get(), ch, 0);
    if (map.vaddr != nullptr) qub_mapmem(h.get(), &map, ring_bytes, -1);
    qub_close(h.get());
    h = std::make_unique<QUBSTRUCT>();
    map = MAPSTRUCT{};
    opened = false;
    ch = -1;
    nic.reset();
    ring_bytes = kRingBytes;
  }
  uint32_t* ring() const { return static_cast<uint32_t*>(map.vaddr); }
  int32_t block(int w) const { return std::atomic_ref<int32_t>(h->dmac[ch - 1][w]).load(); }
  int func(int f) {
    int r = 0;
    qor::test::Capture e(qor::test::Stream::Err); // the socket buffers the host grants
    said += captured([&] { r = qub_dmafunc(h.get(), ch, f); });
    return r;
  }
  // Waits (real time, a guard only) until done() holds; the stream thread
  // moves the virtual clock meanwhile.
  static bool wait_for(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // The stream thread has taken every datagram sent so far: two of its
  // receives found the socket empty since (the second began after this
  // call, so after every send before it, and the receive before it had
  // come back empty).
  bool settled() {
    const uint64_t e0 = sim.socket_batches().empty_receives;
    return wait_for([&] { return sim.socket_batches().empty_receives >= e0 + 2; });
  }
  // Ring words not holding the ramp (zero where zero is given).
  std::string ring_errors(const std::vector<uint32_t>& zero_places = {}, int pktlen = 1024) const {
    const uint32_t per = uint32_t(pktlen / 4);
    return ring_diff(ring(), uint32_t(ring_bytes / 4), [&](uint32_t w) {
      return std::find(zero_places.begin(), zero_places.end(), w / per) != zero_places.end() ? 0 : w;
    });
  }
  // Starts an input pass (one ring pass) with the card sending the script;
  // what the stream prints is captured until wait_end().
  void start_input(int mode, const std::vector<Send>& steps, int pktlen = 1024, const std::string& more = "") {
    // NPORT=0: the stream socket takes a free port, which the card is told.
    open("PKTMODE=" + std::string(name_of(mode)) + ",PKTLEN=" + std::to_string(pktlen) + ",NPORT=0" + more, -1);
    if (HasFatalFailure()) return;
    h->verbose = verbose_at_start; // no key sets the verbose bits alone
    start_pass(mode, steps, pktlen);
  }
  // Starts an input pass of the open handle (start_func) with the card
  // sending the script, the ring's words first set to 0xA5A5A5A5.
  void start_pass(int mode, const std::vector<Send>& steps, int pktlen = 1024) {
    nic = std::make_unique<NicPeer>(sim.virtual_clock(), NicPeer::Format{mode, pktlen, 0, seq_step});
    ASSERT_TRUE(nic->ok());
    std::memset(map.vaddr, 0xA5, size_t(ring_bytes));
    out = std::make_unique<qor::test::Capture>();
    err = std::make_unique<qor::test::Capture>(qor::test::Stream::Err);
    ASSERT_EQ(qub_dmafunc(h.get(), ch, start_func), 0);
    nic->send_to(port_of(h->ssock), send_ip);
    nic->script(steps, per_ms);
  }
  // Waits for the pass to end; what the stream printed.
  std::string wait_end() {
    const bool ended = wait_for([&] { return block(qor::datapath::Stat) == 0; });
    EXPECT_TRUE(ended) << "stream still running at Hindex " << block(qor::datapath::Hindex);
    std::string text = out ? out->text() : "";
    if (err) text += err->text();
    out.reset();
    err.reset();
    return text;
  }
  // A fresh stream's pass of the script, once the card has sent all of it
  // and the stream has taken it (the pass need not have ended).
  void input_taken(int mode, const std::vector<Send>& steps) {
    TearDownStream();
    start_input(mode, steps);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return nic->script_done(); }));
    ASSERT_TRUE(settled());
  }
  // Stops a pass that has not ended by itself; what the stream printed.
  std::string stop_pass() {
    qub_dmafunc(h.get(), ch, 0);
    return wait_end();
  }
  void run_input(int mode, const std::vector<Send>& steps, int pktlen = 1024, const std::string& more = "") {
    start_input(mode, steps, pktlen, more);
    if (!HasFatalFailure()) said += wait_end();
  }
  // Opens an output stream of mode (1024-byte packets, more items after
  // them, 16-bit samples at rate) to a simulated network card that keeps
  // the first `kept` datagrams it takes.
  void open_output(int mode, size_t kept = 0, const std::string& more = "", int rate = 1000000) {
    nic = std::make_unique<NicPeer>(sim.virtual_clock(), NicPeer::Format{mode, 1024, kRingBytes / 4});
    ASSERT_TRUE(nic->ok());
    if (kept > 0) nic->keep(kept);
    open("PKTMODE=" + std::string(name_of(mode)) + ",PKTLEN=1024,NPORT=0,IPSOCK=" + std::to_string(nic->port()) + more,
         1, rate);
  }
  // One pass of the ramp sent at rate: the card took every packet, each
  // word the ring's.
  void output_one_pass(int mode, int rate = 1000000) {
    open_output(mode, 0, "", rate);
    if (HasFatalFailure()) return;
    fill_ramp();
    ASSERT_EQ(func(1), 0) << said;
    const NicPeer::Received r = received_at_stop();
    EXPECT_EQ(r.errors, 0u) << r.first_error;
    EXPECT_EQ(r.packets, 64u);
  }
  // The ramp in every ring word.
  void fill_ramp() {
    for (uint32_t i = 0; i < uint32_t(ring_bytes / 4); ++i) ring()[i] = i;
  }
  // Calls the status function each millisecond of virtual time while the
  // stream runs (100 ms at most), then lets the card take the last
  // datagrams: what it received.
  NicPeer::Received received_at_stop() {
    for (int ms = 0; ms < 100 && func(-13) == 1; ++ms) {
      sim.virtual_clock().sleep_us(1000);
      func(-4);
    }
    sim.virtual_clock().sleep_us(1000);
    return nic->received();
  }

  qor::sim::Platform sim;
  std::unique_ptr<QUBSTRUCT> h = std::make_unique<QUBSTRUCT>();
  MAPSTRUCT map{};
  int ring_bytes = kRingBytes;
  bool opened = false;
  int ch = -1;
  std::string said;
  std::unique_ptr<NicPeer> nic;
  std::unique_ptr<qor::test::Capture> out, err;
  uint8_t verbose_at_start = 0;
  bool card_address = true;           // the open gives the card its address (key IPADDR)
  const char* send_ip = "127.0.0.1"; // where the card sends the input stream
  int per_ms = 4;                     // datagrams the card sends each millisecond
  uint32_t seq_step = 1;              // the card's sequence step (SEQX)
  int start_func = 1;                 // the DMA function an input pass starts with (1: one ring pass)

  // What the stream set aside, by kind (qub_stream_aside).
  std::array<int64_t, QUB_ASIDE_KINDS> aside() const {
    std::array<int64_t, QUB_ASIDE_KINDS> a{};
    qub_stream_aside(h.get(), ch, a.data(), QUB_ASIDE_KINDS);
    return a;
  }
};

constexpr int kModes[] = {2, 3, 4, 5, 6, 7, 8, 9};

class NetStreamModes : public NetStream, public ::testing::WithParamInterface<int> {};

TEST_P(NetStreamModes, InputFillsTheRingWithTheRampInOrder) {
  const int mode = GetParam();
  run_input(mode, NicPeer::in_order(64));
  if (HasFatalFailure()) return;
  EXPECT_EQ(ring_errors(), "");
  EXPECT_EQ(block(qor::datapath::Hcycle), 1);
  EXPECT_EQ(block(qor::datapath::Hindex), 0);
  EXPECT_EQ(func(-5), 1);
  EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0);
  EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0);
}

// Modes whose packets carry a number.
class NetStreamNumbered : public NetStreamModes {};

TEST_P(NetStreamNumbered, InputTakesASwapOfTwoPacketsInPlace) {
  const int mode = GetParam();
  std::vector<Send> s = NicPeer::in_order(64);
  std::swap(s[1], s[2]); // 0, 2, 1, 3, ...
  run_input(mode, s);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ring_errors(), "");
  EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0);
}

TEST_P(NetStreamModes, OutputSendsEveryRingWordOnce) {
  const int mode = GetParam();
  open_output(mode, 20);
  if (HasFatalFailure()) return;
  fill_ramp();
  ASSERT_EQ(func(-2), 0) << said; // without end: two passes, then a stop
  // 2,000,000 bytes a second: two packets each millisecond.
  for (int ms = 0; ms < 200 && func(-5) < 2; ++ms) {
    sim.virtual_clock().sleep_us(1000);
    func(-4);
  }
  EXPECT_EQ(func(-5), 2);
  EXPECT_EQ(func(0), 0);
  sim.virtual_clock().sleep_us(1000); // the card takes the last datagrams
  // Every packet sent came, in order, each word the ring's.
  const uint64_t sent =
      (uint64_t(block(qor::datapath::Hcycle)) * (kRingBytes / 4) + uint64_t(block(qor::datapath::Hindex))) / 256;
  const NicPeer::Received r = nic->received();
  EXPECT_EQ(r.errors, 0u) << r.first_error;
  EXPECT_GE(sent, 128u);
  EXPECT_EQ(r.packets, sent);
  EXPECT_EQ(r.words, sent * 256u);
  for (size_t k = 0; k < r.kept.size() && mode >= 5; ++k)
    EXPECT_EQ((be32(r.kept[k].data()) >> 16) & 0xF, k % 16) << "packet " << k;
}

INSTANTIATE_TEST_SUITE_P(Modes, NetStreamModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(name_of(i.param)); });
INSTANTIATE_TEST_SUITE_P(Modes, NetStreamNumbered, ::testing::ValuesIn(kModes + 1, kModes + 8),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(name_of(i.param)); });

TEST_F(NetStream, VrtOutputPacketsAre1056BytesCountingZeroToFifteen) {
  open_output(5, 17);
  if (HasFatalFailure()) return;
  fill_ramp();
  ASSERT_EQ(func(1), 0) << said;
  const NicPeer::Received r = received_at_stop();
  ASSERT_EQ(r.kept.size(), 17u);
  const uint32_t want[17] = {0x1C600108, 0x1C610108, 0x1C620108, 0x1C630108, 0x1C640108, 0x1C650108,
                             0x1C660108, 0x1C670108, 0x1C680108, 0x1C690108, 0x1C6A0108, 0x1C6B0108,
                             0x1C6C0108, 0x1C6D0108, 0x1C6E0108, 0x1C6F0108, 0x1C600108};
  for (size_t k = 0; k < 17; ++k) {
    ASSERT_EQ(r.kept[k].size(), 1056u);
    EXPECT_EQ(be32(r.kept[k].data()), want[k]) << k;
    // Stream identifier 0, the maker's identifier, real 16-bit samples.
    EXPECT_EQ(be32(r.kept[k].data() + 8), 0x104D77u);
    EXPECT_EQ(be32(r.kept[k].data() + 12), 0x820Fu);
    EXPECT_EQ(be32(r.kept[k].data() + 1052), 0u); // trailer
    uint32_t first;
    std::memcpy(&first, r.kept[k].data() + 28, 4);
    EXPECT_EQ(first, uint32_t(k * 256));
  }
  EXPECT_EQ(r.errors, 0u) << r.first_error;
  EXPECT_EQ(r.packets, 64u);
}

TEST_F(NetStream, ALostPacketIsZeroFilledAfterSeventyTwoParked) {
  // 256-byte packets: 256 places in the ring. Packet 5 never comes.
  std::vector<Send> first;
  for (uint32_t k = 0; k < 78; ++k)
    if (k != 5) first.push_back({Send::Packet, k});
  start_input(3, first, 256);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for([&] { return nic->script_done(); }));
  ASSERT_TRUE(settled());
  // 72 packets parked behind the gap: the position waits at place 5.
  EXPECT_EQ(block(qor::datapath::Hindex), 5 * 64);
  EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0);
  std::vector<Send> rest;
  for (uint32_t k = 78; k < 256; ++k) rest.push_back({Send::Packet, k});
  nic->script(rest);
  const std::string text = wait_end();
  EXPECT_EQ(ring_errors({5}, 256), "");
  EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 1);
  EXPECT_NE(text.find("Seq missing at seq=00000005 on adr=0100007f"), std::string::npos) << text;
  // The stop's total tells the place zero-filled.
  said.clear();
  EXPECT_EQ(func(0), 0);
  EXPECT_NE(said.find("Warn: stream chan=" + std::to_string(ch) +
                      " set aside 0 datagrams: 0 not from its peer, 0 short, 0 long, 0 late or repeated, 0 not of "
                      "its mode, 0 parked ahead and dropped at a jump; 1 missing packets zero-filled\n"),
            std::string::npos)
      << said;
}

// On a small ring a lost packet is declared missing before the packets
// parked behind it fill half the ring: the lost packet's place is
// zero-filled and counted, the packets after it kept. 64 places: with
// packet 4 lost, packet 36 would be parked 32 places ahead and declares
// it; with 4 and 5 lost, 37 declares both. With SEQX 3 places go by 3
// numbers; SDDS with SEQX 456 waits for 36 parked, more than half a ring
// of 32 places holds; VITA-49 waits for 4, more than half a ring of 4
// places holds.
TEST_F(NetStream, ALostPacketOnASmallRingIsZeroFilledBeforeTheRingFills) {
  struct Case {
    int mode;
    uint32_t seqx;
    int places; // of 1024 bytes
    std::vector<uint32_t> lost;
    uint32_t sent; // packets 0 to sent - 1 but the lost ones
    std::vector<const char*> says;
  };
  const Case cases[] = {
      {3, 1, 64, {4}, 128, {"Seq missing at seq=00000004 on adr=0100007f\n"}},
      {3, 1, 64, {4, 5}, 128,
       {"Seq missing at seq=00000004 on adr=0100007f\n", "Seq missing at seq=00000005 on adr=0100007f\n"}},
      {3, 3, 64, {4}, 128, {"Seq missing at seq=0000000c on adr=0100007f\n"}},
      {4, 456, 32, {4}, 64, {"Seq missing at seq=00000720 on adr=0100007f\n"}},
      {5, 1, 4, {1}, 16, {"Seq missing at seq=00000001 on adr=0100007f\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.mode)) + " SEQX=" + std::to_string(c.seqx) + " on " +
                 std::to_string(c.places) + " places");
    TearDownStream();
    seq_step = c.seqx;
    ring_bytes = c.places * 1024;
    std::vector<Send> s;
    for (uint32_t k = 0; k < c.sent; ++k)
      if (std::find(c.lost.begin(), c.lost.end(), k) == c.lost.end()) s.push_back({Send::Packet, k});
    run_input(c.mode, s, 1024, ",SEQX=" + std::to_string(c.seqx));
    if (HasFatalFailure()) return;
    EXPECT_EQ(ring_errors(c.lost), "") << said;
    EXPECT_EQ(block(qor::datapath::Hcycle), 1);
    const auto a = aside();
    EXPECT_EQ(a[QUB_ASIDE_MISSING], int64_t(c.lost.size())) << said;
    EXPECT_EQ(a[QUB_ASIDE_DROPPED], 0) << said;
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0) << said;
    for (const char* says : c.says) EXPECT_NE(said.find(says), std::string::npos) << said;
    EXPECT_EQ(said.find("Seq gap"), std::string::npos) << said;
  }
}

// A reader that stays one or two places behind the stream (it reads a
// place once the stream has written that many more after it) reads every
// packet where it was sent and zeros in the places of lost ones: while the
// stream waits for a lost packet, and when it moves on over the packets
// parked, it writes nothing over a place the reader has yet to read. Runs
// of lost packets from packet 5 on, shorter than half the ring, on rings of
// 8, 16 and 64 places run without end; the card sends one packet at a time and each reader reads
// what it may after each. (The stream parked packets up to the place
// before P, and then moved P on by nearly a whole ring at once: a reader
// two places behind found later packets in places it had not read, the
// zeros of a lost one among them.)
TEST_F(NetStream, AReaderBehindTheStreamLosesNothingToALoss) {
  struct Reader {
    int64_t lag;
    int64_t read; // places read
    std::string errors;
  };
  struct Case {
    int places;
    uint32_t lost; // packets 5 to 5 + lost - 1
  };
  for (const Case& c : {Case{8, 1}, Case{8, 3}, Case{16, 2}, Case{16, 7}, Case{64, 2}, Case{64, 20}}) {
    SCOPED_TRACE(std::to_string(c.lost) + " lost on " + std::to_string(c.places) + " places");
    TearDownStream();
    ring_bytes = c.places * 1024;
    start_func = -2;
    per_ms = 1;
    start_input(3, {});
    if (HasFatalFailure()) return;
    auto is_lost = [&](int64_t k) { return k >= 5 && k < 5 + int64_t(c.lost); };
    Reader readers[] = {{1, 0, ""}, {2, 0, ""}};
    // Past the wrap, and past the last packet declared missing (each
    // packet after the wait declares one).
    const uint32_t sent = uint32_t(std::max(c.places + 4, 5 + 2 * int(c.lost) + c.places / 2 + 4));
    for (uint32_t k = 0; k < sent; ++k) {
      if (is_lost(k)) continue;
      nic->script({{Send::Packet, k}}, 1);
      ASSERT_TRUE(wait_for([&] { return nic->script_done(); }));
      ASSERT_TRUE(settled());
      const int64_t written = int64_t(block(qor::datapath::Hcycle)) * c.places + block(qor::datapath::Hindex) / 256;
      for (Reader& r : readers) {
        for (; r.read + r.lag < written; ++r.read) {
          const uint32_t* place = ring() + (r.read % c.places) * 256;
          for (uint32_t j = 0; j < 256; ++j) {
            const uint32_t want = is_lost(r.read) ? 0 : uint32_t(r.read) * 256 + j;
            if (place[j] != want && r.errors.size() < 400) {
              char text[96];
              std::snprintf(text, sizeof text, "place %lld word %u: got %08x want %08x; ",
                            static_cast<long long>(r.read), j, place[j], want);
              r.errors += text;
              break;
            }
          }
        }
      }
    }
    said += stop_pass();
    for (const Reader& r : readers) {
      EXPECT_EQ(r.errors, "") << "reader " << r.lag << " behind\n" << said;
      EXPECT_EQ(r.read, int64_t(sent) - r.lag) << "reader " << r.lag << " behind";
    }
    EXPECT_EQ(aside()[QUB_ASIDE_MISSING], int64_t(c.lost)) << said;
    EXPECT_EQ(said.find("Seq gap"), std::string::npos) << said;
  }
}

// How often text holds part.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Datagrams from another sender, long or short without a place, late or
// repeated are set aside: the ring holds the ramp and nothing else; the
// first of each kind is told, and the stop tells how many there were.
TEST_F(NetStream, DatagramsSetAsideLeaveTheRingExact) {
  auto with = [](std::vector<Send> extra_after_3) {
    std::vector<Send> s;
    for (uint32_t k = 0; k < 4; ++k) s.push_back({Send::Packet, k});
    for (const Send& e : extra_after_3) s.push_back(e);
    for (uint32_t k = 4; k < 64; ++k) s.push_back({Send::Packet, k});
    return s;
  };
  // Packet 4 is expected: a short copy of packet 5 and a long one of
  // packet 6 have no place (places are a packet long), 3 and 1 are late.
  const std::vector<Send> faults = {{Send::Foreign, 4}, {Send::Short, 5}, {Send::Long, 6},
                                    {Send::Packet, 3},  {Send::Packet, 1}, {Send::Foreign, 9}};
  for (int mode : {3, 4, 5, 9}) {
    SCOPED_TRACE(name_of(mode));
    NetStream::TearDownStream();
    run_input(mode, with(faults));
    if (HasFatalFailure()) return;
    EXPECT_EQ(ring_errors(), "");
    const auto a = aside();
    EXPECT_EQ(a[QUB_ASIDE_FOREIGN], 2);
    EXPECT_EQ(a[QUB_ASIDE_SHORT], 1);
    EXPECT_EQ(a[QUB_ASIDE_LONG], 1);
    EXPECT_EQ(a[QUB_ASIDE_LATE], 2);
    EXPECT_EQ(a[QUB_ASIDE_MISSING], 0);
    const std::string chan = "Warn: stream chan=" + std::to_string(ch) + " set aside ";
    EXPECT_EQ(occurrences(said, chan + "a datagram from 127.0.0.2:"), 1) << said;
    // The short one: 4 bytes short of the packet, its payload 1020 bytes.
    EXPECT_EQ(occurrences(said, chan + "a short packet of 1020 bytes seq=00000005: no place for it\n"), 1) << said;
    EXPECT_EQ(occurrences(said, chan + "a long packet of 1028 bytes seq=00000006: no place for it\n"), 1) << said;
    EXPECT_EQ(occurrences(said, chan + "a late packet seq=00000003 (expected 00000004)\n"), 1) << said;
    EXPECT_EQ(occurrences(said, chan + "a late packet seq=00000001"), 0) << said; // told once
    said.clear();
    EXPECT_EQ(func(0), 0);
    EXPECT_NE(said.find(chan + "6 datagrams: 2 not from its peer, 1 short, 1 long, 2 late or repeated, 0 not of "
                               "its mode, 0 parked ahead and dropped at a jump; 0 missing packets zero-filled\n"),
              std::string::npos)
        << said;
    // The counts stay readable after the stop.
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 6);
    EXPECT_EQ(aside()[QUB_ASIDE_LONG], 1);
  }
}

// A datagram shorter than a packet, in its place, advances the ring by its
// payload (the bytes received less header and trailer).
TEST_F(NetStream, AShortPacketInOrderAdvancesByItsPayload) {
  std::vector<Send> s;
  for (uint32_t k = 0; k < 65; ++k) s.push_back({k == 4 ? Send::Short : Send::Packet, k});
  for (int mode : {2, 3, 5}) {
    SCOPED_TRACE(name_of(mode));
    NetStream::TearDownStream();
    run_input(mode, s);
    if (HasFatalFailure()) return;
    // Packet 4 brings 1020 bytes (its last word is missing, or taken for
    // the trailer): it fills words 1024-1278, packet 5 starts at word 1279
    // and each later word w holds w + 1; packet 64 puts one word at the
    // ring's end and the rest of it is past the last pass.
    std::string bad;
    for (uint32_t w = 0; w < uint32_t(kRingBytes / 4); ++w) {
      const uint32_t want = w < 1279 ? w : w + 1;
      if (ring()[w] != want && bad.size() < 200) bad += std::to_string(w) + ":" + std::to_string(ring()[w]) + " ";
    }
    EXPECT_EQ(bad, "");
    EXPECT_EQ(block(qor::datapath::Hcycle), 1);
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0);
  }
}

// With no peer named (no card address, or a group to listen to) the stream
// takes every sender's datagrams.
TEST_F(NetStream, WithoutAPeerNamedEveryDatagramIsTaken) {
  std::vector<Send> s;
  for (uint32_t k = 0; k < 64; ++k) s.push_back({k % 2 == 1 ? Send::Foreign : Send::Packet, k});
  struct Case {
    bool card_address;
    const char* more;
    const char* to;
  };
  for (const Case& c : {Case{false, "", "127.0.0.1"}, Case{true, ",IPCONN=239.1.2.3", "239.1.2.3"}}) {
    SCOPED_TRACE(c.to);
    NetStream::TearDownStream();
    card_address = c.card_address;
    send_ip = c.to;
    run_input(3, s, 1024, c.more);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ring_errors(), "");
    EXPECT_EQ(block(qor::datapath::Hcycle), 1);
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0);
  }
}

// Input and output move several datagrams with each socket call.
TEST_F(NetStream, DatagramsGoInBatches) {
  per_ms = 16;
  run_input(4, NicPeer::in_order(64));
  if (HasFatalFailure()) return;
  EXPECT_EQ(ring_errors(), "");
  const auto in = sim.socket_batches();
  EXPECT_EQ(in.received, 64u);
  EXPECT_GT(in.most_received, 1u);
  TearDownStream();
  output_one_pass(4, 16000000); // 32 packets a millisecond
  if (HasFatalFailure()) return;
  const auto out = sim.socket_batches();
  EXPECT_EQ(out.sent, 64u);
  EXPECT_GT(out.most_sent, 1u);
}

// A status call of an output stream does a bounded amount of work: it
// never waits for a socket that cannot keep up, and it sends at most 4 MiB
// whatever the time owed.
TEST_F(NetStream, AStatusCallOfAnOutputStreamIsBounded) {
  open_output(3, 0, "", 100000000); // 200 MB/s owed
  if (HasFatalFailure()) return;
  fill_ramp();
  ASSERT_EQ(func(-2), 0) << said;
  sim.virtual_clock().sleep_us(10000);
  sim.stall_sends(true);
  const uint64_t t0 = sim.virtual_clock().time_us();
  func(-4);
  EXPECT_LT(sim.virtual_clock().time_us() - t0, 1000u); // no wait
  EXPECT_EQ(block(qor::datapath::Hindex), 0);
  EXPECT_EQ(block(qor::datapath::Hcycle), 0);
  sim.stall_sends(false);
  // One second owes 200,000,000 bytes (195,312 packets); a call sends 4 MiB
  // (4096 packets of 1024 bytes, 64 passes of the 64-packet ring).
  sim.virtual_clock().sleep_us(1000000);
  func(-4);
  const int64_t packets = int64_t(block(qor::datapath::Hcycle)) * 64 + block(qor::datapath::Hindex) / 256;
  EXPECT_GT(packets, 0);
  EXPECT_LE(packets, 4096);
  func(-4);
  const int64_t more = int64_t(block(qor::datapath::Hcycle)) * 64 + block(qor::datapath::Hindex) / 256;
  EXPECT_GT(more, packets);
  EXPECT_LE(more, 2 * 4096);
}

TEST_F(NetStream, ARepeatOfAParkedPacketIsSetAside) {
  std::vector<Send> s = {{Send::Packet, 0}, {Send::Packet, 2}, {Send::Packet, 2}, {Send::Packet, 3},
                         {Send::Packet, 3}, {Send::Packet, 1}};
  for (uint32_t k = 4; k < 64; ++k) s.push_back({Send::Packet, k});
  run_input(3, s);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ring_errors(), "");
  EXPECT_EQ(aside()[QUB_ASIDE_LATE], 2);
}

// A stream keeps its batch buffers from one start of the handle to the
// next: a second pass starts as the first did, whatever the first left in
// them (payloads set apart, packets parked, datagrams set aside).
TEST_F(NetStream, ASecondPassOfTheHandleStartsAfresh) {
  std::vector<Send> first = {{Send::Packet, 0}, {Send::Packet, 2}, {Send::Packet, 2}, {Send::Long, 5},
                             {Send::Packet, 1}, {Send::Foreign, 3}};
  for (uint32_t k = 3; k < 64; ++k) first.push_back({Send::Packet, k});
  run_input(3, first);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ring_errors(), "");
  ASSERT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 3) << said; // the repeat, the long one, the foreign one
  // The same handle again: packets 0, 2, 1, 3, ... from the card.
  std::vector<Send> second = NicPeer::in_order(64);
  std::swap(second[1], second[2]);
  start_pass(3, second);
  if (HasFatalFailure()) return;
  said += wait_end();
  EXPECT_EQ(ring_errors(), "");
  EXPECT_EQ(block(qor::datapath::Hcycle), 1);
  EXPECT_EQ(block(qor::datapath::Hindex), 0);
  EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0) << said;
  EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0);
}

// A packet further ahead than the stream may park it is taken at P and the
// stream goes on from there. 16 places: packet 20 where 4 is expected is a
// ring ahead; packet 12 is 8 places ahead, past the 7 places ahead (half
// the ring with P's own) a small ring parks at, where it was parked before.
TEST_F(NetStream, AJumpOfHalfARingOrMoreResynchronises) {
  for (const uint32_t first : {20u, 12u}) {
    SCOPED_TRACE(first);
    TearDownStream();
    ring_bytes = 16 * 1024;
    std::vector<Send> s;
    for (uint32_t k = 0; k < 4; ++k) s.push_back({Send::Packet, k});
    for (uint32_t k = first; k < first + 12; ++k) s.push_back({Send::Packet, k});
    start_input(3, s, 1024);
    if (HasFatalFailure()) return;
    const std::string text = wait_end();
    for (uint32_t place = 0; place < 16; ++place) {
      const uint32_t k = place < 4 ? place : place + first - 4;
      EXPECT_EQ(ring()[place * 256], k * 256) << place;
      EXPECT_EQ(ring()[place * 256 + 255], k * 256 + 255) << place;
    }
    const std::string gap = "Seq gap=" + std::to_string(first - 4) + " at seq=00000004 on adr=0100007f";
    EXPECT_NE(text.find(gap), std::string::npos) << text;
    EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0) << text;
  }
}

// What start_pass put in every ring byte: a word the stream did not write.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Datagrams with a payload longer than PKTLEN that come in order are taken
// whole: ten 2048-byte payloads on a 1024-byte PKTLEN fill words 0-5119
// and leave the ring past them as it was.
TEST_F(NetStream, LongDatagramsInOrderAreTakenWhole) {
  std::vector<Send> ten;
  for (uint32_t k = 0; k < 10; ++k) ten.push_back({Send::Sized, k, 2048});
  for (int mode : {2, 3, 4, 5, 8}) {
    SCOPED_TRACE(name_of(mode));
    input_taken(mode, ten);
    if (HasFatalFailure()) return;
    EXPECT_EQ(block(qor::datapath::Hindex), 5120);
    EXPECT_EQ(block(qor::datapath::Hcycle), 0);
    // Word j of datagram k is k x 512 + j, and datagram k lies at word k x 512.
    EXPECT_EQ(ring_diff(ring(), kRingBytes / 4, [](uint32_t w) { return w < 5120 ? w : kUntouched; }), "");
    said += stop_pass();
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0) << said;
  }
  // 32 of them fill the ring: the pass ends.
  NetStream::TearDownStream();
  std::vector<Send> pass;
  for (uint32_t k = 0; k < 32; ++k) pass.push_back({Send::Sized, k, 2048});
  run_input(3, pass);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ring_errors(), "");
  EXPECT_EQ(block(qor::datapath::Hcycle), 1);
  EXPECT_EQ(block(qor::datapath::Hindex), 0);
  EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0) << said;
}

// A long datagram longer than the whole ring, or one that would land on a
// packet parked ahead or be parked itself (places are a packet long), is
// set aside, said once and counted; the ring holds the ramp the other
// packets bring.
TEST_F(NetStream, LongDatagramsWithoutRoomAreSetAside) {
  struct Case {
    const char* what;
    int ring;
    std::vector<Send> steps;
    const char* says;
  };
  // Packets 0 to n-1 with extra put before the one at index at.
  auto ramp_with = [](uint32_t n, size_t at, std::vector<Send> extra) {
    std::vector<Send> s = NicPeer::in_order(n);
    s.insert(s.begin() + long(at), extra.begin(), extra.end());
    return s;
  };
  // 0, 2, then 1 long and 1, 3, 4, ...: packet 2 is parked.
  std::vector<Send> parked = {{Send::Packet, 0}, {Send::Packet, 2}, {Send::Sized, 1, 2048}, {Send::Packet, 1}};
  for (uint32_t k = 3; k < 64; ++k) parked.push_back({Send::Packet, k});
  const Case cases[] = {
      // 4 places: an 8000-byte payload at place 1 would run round onto itself.
      {"ring", 4 * 1024, ramp_with(4, 1, {{Send::Sized, 1, 8000}}),
       "a long packet of 8000 bytes seq=00000001: it is longer than the ring\n"},
      // Its second half would lie on packet 2, parked.
      {"parked", kRingBytes, parked,
       "a long packet of 2048 bytes seq=00000001: it would run onto packets parked ahead\n"},
      // 0, then 2 long where 1 is expected.
      {"ahead", kRingBytes, ramp_with(64, 1, {{Send::Sized, 2, 2048}}),
       "a long packet of 2048 bytes seq=00000002: no place for it\n"},
  };
  for (int mode : {3, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(mode)) + " " + c.what);
      NetStream::TearDownStream();
      ring_bytes = c.ring;
      run_input(mode, c.steps);
      if (HasFatalFailure()) return;
      EXPECT_EQ(ring_errors(), "");
      EXPECT_EQ(block(qor::datapath::Hcycle), 1);
      EXPECT_EQ(aside()[QUB_ASIDE_LONG], 1);
      EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 1);
      EXPECT_EQ(occurrences(said, "Warn: stream chan=" + std::to_string(ch) + " set aside " + c.says), 1) << said;
    }
  }
}

// A long datagram that comes in order at the ring's last place is taken
// and wraps as a packet-long one does: what passes the ring's end goes on
// at its start, except on the last pass, where it is dropped. 16 places of
// 1024 bytes; packet 15 brings 2048 bytes (word j holds 15 x 512 + j): its
// first half fills place 15 (words 3840-4095 hold 7680-7935). Run without
// end, its second half fills place 0 of the next pass (7936-8191) and
// packets 16 to 30 follow in places 1 to 15 (word w holds w + 3840).
TEST_F(NetStream, ALongDatagramInOrderAtTheRingsLastPlaceWraps) {
  struct Case {
    int func;
    uint32_t last; // the last packet sent
    int32_t hcycle, hindex;
    std::function<uint32_t(uint32_t)> want;
  };
  const Case cases[] = {
      {1, 40, 1, 256, [](uint32_t w) { return w < 3840 ? w : w + 3840; }},
      {-2, 30, 2, 0, [](uint32_t w) { return w < 256 ? w + 7936 : w + 3840; }},
  };
  for (int mode : {3, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(mode)) + " function " + std::to_string(c.func));
      TearDownStream();
      ring_bytes = 16 * 1024;
      start_func = c.func;
      std::vector<Send> s;
      for (uint32_t k = 0; k <= c.last; ++k) s.push_back(k == 15 ? Send{Send::Sized, 15, 2048} : Send{Send::Packet, k});
      if (c.func == 1) {
        run_input(mode, s);
      } else {
        input_taken(mode, s);
        if (HasFatalFailure()) return;
        said += stop_pass();
      }
      if (HasFatalFailure()) return;
      EXPECT_EQ(ring_diff(ring(), uint32_t(ring_bytes / 4), c.want), "") << said;
      EXPECT_EQ(block(qor::datapath::Hcycle), c.hcycle);
      EXPECT_EQ(block(qor::datapath::Hindex), c.hindex);
      EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0) << said;
      EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0) << said;
    }
  }
}

// A datagram without payload that comes in order takes its number and
// moves the ring by nothing: packet 5 follows packet 3 directly, nothing
// is parked, declared missing or set aside.
TEST_F(NetStream, AnEmptyPayloadInOrderTakesItsNumber) {
  std::vector<Send> s;
  for (uint32_t k = 0; k < 69; ++k) s.push_back(k == 4 ? Send{Send::Sized, 4, 0} : Send{Send::Packet, k});
  for (int mode : {2, 3, 4, 5, 8}) {
    SCOPED_TRACE(name_of(mode));
    NetStream::TearDownStream();
    run_input(mode, s);
    if (HasFatalFailure()) return;
    // Packets 0-3 in places 0-3, packets 5-68 in places 4-63.
    EXPECT_EQ(ring_diff(ring(), kRingBytes / 4, [](uint32_t w) { return w < 1024 ? w : w + 256; }), "");
    EXPECT_EQ(block(qor::datapath::Hcycle), 1);
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0) << said;
    EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0);
    EXPECT_EQ(said.find("Seq "), std::string::npos) << said;
  }
}

// VITA-49 context packets are left out quietly (only the verbose dump
// prints them): counted apart, neither said nor in the stop's total.
TEST_F(NetStream, ContextPacketsAreLeftOutQuietly) {
  std::vector<Send> s = NicPeer::in_order(64);
  for (size_t at : {40, 20, 3}) s.insert(s.begin() + long(at), {Send::Context, uint32_t(at)});
  for (int mode : {5, 9}) {
    SCOPED_TRACE(name_of(mode));
    NetStream::TearDownStream();
    run_input(mode, s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ring_errors(), "");
    EXPECT_EQ(aside()[QUB_ASIDE_CONTEXT], 3);
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), 0);
    EXPECT_EQ(func(0), 0);
    EXPECT_EQ(said.find("Warn"), std::string::npos) << said;
    EXPECT_EQ(said.find("ontext"), std::string::npos) << said;
  }
}

// A datagram set aside leaves no byte in the ring: after packets 0-3 the
// ring from place 4 on is as it was.
TEST_F(NetStream, ADatagramSetAsideLeavesNoByte) {
  struct Case {
    int mode;
    Send extra;
    int kind;
  };
  const Case cases[] = {
      {3, {Send::Foreign, 4}, QUB_ASIDE_FOREIGN},     {3, {Send::Packet, 1}, QUB_ASIDE_LATE},
      {3, {Send::Short, 6}, QUB_ASIDE_SHORT},         {3, {Send::Sized, 6, 2048}, QUB_ASIDE_LONG},
      {3, {Send::Sized, 4, 9000}, QUB_ASIDE_LONG},    {4, {Send::Long, 7}, QUB_ASIDE_LONG},
      {5, {Send::Context, 4}, QUB_ASIDE_CONTEXT},     {8, {Send::Foreign, 4}, QUB_ASIDE_FOREIGN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.mode)) + " kind " + std::to_string(c.kind));
    std::vector<Send> s = NicPeer::in_order(4);
    s.push_back(c.extra);
    input_taken(c.mode, s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(block(qor::datapath::Hindex), 1024);
    EXPECT_EQ(ring_diff(ring(), kRingBytes / 4, [](uint32_t w) { return w < 1024 ? w : kUntouched; }), "");
    said += stop_pass();
    EXPECT_EQ(aside()[c.kind], 1) << said;
  }
}

// A receive batch writes the places of the datagrams it takes and nothing
// else: with packet 4 missing, packets 5-9 parked in their places leave
// place 4 and the places after 9 as they were.
TEST_F(NetStream, ABatchWritesOnlyThePlacesOfItsPackets) {
  per_ms = 16;
  std::vector<Send> s;
  for (uint32_t k = 0; k < 10; ++k)
    if (k != 4) s.push_back({Send::Packet, k});
  for (int mode : {3, 4}) {
    SCOPED_TRACE(name_of(mode));
    input_taken(mode, s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(block(qor::datapath::Hindex), 1024);
    EXPECT_EQ(ring_diff(ring(), kRingBytes / 4,
                        [](uint32_t w) { return w < 1024 || (w >= 1280 && w < 2560) ? w : kUntouched; }),
              "");
    EXPECT_GT(sim.socket_batches().most_received, 1u);
    said += stop_pass();
  }
}

// A jump drops the packets parked ahead: they are counted with the
// datagrams set aside. On the 64-place ring packet 68 where 4 is expected
// is a ring ahead; on 256 places of 256 bytes packet 200 is beyond the park
// bound (6 parked each time).
TEST_F(NetStream, AJumpCountsTheParkedPacketsItDrops) {
  struct Case {
    int pktlen;
    uint32_t to; // the packet the stream jumps to, at place 4
    uint32_t last;
    const char* says;
    int64_t dropped;
  };
  for (const Case& c : {Case{1024, 68, 127, "Seq gap=64 at seq=00000004", 6},
                        Case{256, 200, 451, "Seq gap=196 at seq=00000004", 6}}) {
    SCOPED_TRACE(c.says);
    NetStream::TearDownStream();
    std::vector<Send> s;
    for (uint32_t k = 0; k < 4; ++k) s.push_back({Send::Packet, k});
    for (uint32_t k = 5; k < 5 + uint32_t(c.dropped); ++k) s.push_back({Send::Packet, k});
    for (uint32_t k = c.to; k <= c.last; ++k) s.push_back({Send::Packet, k});
    run_input(3, s, c.pktlen);
    if (HasFatalFailure()) return;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    const uint32_t per = uint32_t(c.pktlen / 4), skip = (c.to - 4) * per;
    EXPECT_EQ(ring_diff(ring(), kRingBytes / 4, [&](uint32_t w) { return w < 4 * per ? w : w + skip; }), "");
    EXPECT_EQ(aside()[QUB_ASIDE_DROPPED], c.dropped);
    EXPECT_EQ(qub_stream_aside(h.get(), ch, nullptr, 0), c.dropped);
    said.clear();
    EXPECT_EQ(func(0), 0);
    EXPECT_NE(said.find("set aside " + std::to_string(c.dropped) + " datagrams: 0 not from its peer, 0 short, 0 long, "
                        "0 late or repeated, 0 not of its mode, " + std::to_string(c.dropped) +
                        " parked ahead and dropped at a jump; 0 missing packets zero-filled\n"),
              std::string::npos)
        << said;
  }
}

TEST_F(NetStream, ContextPacketsAreDumpedWithVerboseAndCounted) {
  std::vector<Send> s = NicPeer::in_order(64);
  s.insert(s.begin() + 3, {Send::Context, 3});
  verbose_at_start = 1; // the dump of context packets
  start_input(5, s, 1024);
  const std::string text = wait_end();
  EXPECT_EQ(ring_errors(), "");
  EXPECT_EQ(aside()[QUB_ASIDE_CONTEXT], 1);
  EXPECT_NE(text.find("VRT Context Packet LE Dump Len=14\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" BW-Hz   = 1000000.000000\n RF-Hz   = 100000000.000000\n SR-Hz   = 1250000.000000\n"),
            std::string::npos)
      << text;
}

TEST_F(NetStream, TheTimeCodeTripleComesFromTheLastPacketInOrder) {
  struct Case {
    int mode;
    double soff;
  };
  // Packet 63: seconds 1,000,000,063, fraction 0.25 + 0.0015; it came at
  // element 63 x 512 of 16-bit samples.
  for (const Case& c : {Case{3, 63 * 512.0}, Case{4, -1}, Case{5, 63 * 512.0}, Case{8, 63 * 512.0}}) {
    SCOPED_TRACE(name_of(c.mode));
    NetStream::TearDownStream();
    run_input(c.mode, NicPeer::in_order(64));
    if (HasFatalFailure()) return;
    EXPECT_DOUBLE_EQ(h->wsec, 1000000063.0);
    EXPECT_NEAR(h->fsec, 0.2515, 1e-12);
    EXPECT_DOUBLE_EQ(h->soff, c.soff);
  }
}

TEST_F(NetStream, StopJoinsTheThreadAndClosesTheSocket) {
  const int before = threads_now();
  open("PKTMODE=QOR,PKTLEN=1024,NPORT=0", -1);
  std::string text;
  {
    qor::test::Capture e(qor::test::Stream::Err);
    ASSERT_EQ(func(-2), 0) << said;
    text = e.text();
  }
  EXPECT_EQ(threads_now(), before + 1);
  EXPECT_NE(h->sthread, 0u);
  EXPECT_GT(h->ssock, 0);
  EXPECT_EQ(func(-13), 1);
  ASSERT_TRUE(settled()); // the thread polls an empty socket
  EXPECT_EQ(func(0), 0);
  EXPECT_EQ(threads_settled(before), before);
  EXPECT_EQ(h->sthread, 0u);
  EXPECT_EQ(h->ssock, 0);
  EXPECT_EQ(func(-13), 0);
}

// An idle input stream (its card has sent its script and set no timer)
// waits on its socket and leaves the virtual clock alone: its looks at the
// empty socket move no virtual time, and each is followed by a wait for
// real (each moved the clock by a millisecond and went straight on: a busy
// core and virtual time racing ahead). Once the card is given a script the
// stream moves the clock for it again and takes it.
TEST_F(NetStream, AnIdleInputStreamWaitsWithoutMovingTheClock) {
  start_input(3, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for([&] { return sim.virtual_clock().pending() == 0; })); // the card has gone quiet
  const uint64_t t0 = sim.virtual_clock().time_us();
  const auto b0 = sim.socket_batches();
  ASSERT_TRUE(wait_for([&] { return sim.socket_batches().empty_receives >= b0.empty_receives + 5; }));
  const auto b1 = sim.socket_batches();
  EXPECT_EQ(sim.virtual_clock().time_us(), t0);
  EXPECT_GE(b1.waits - b0.waits + 1, b1.empty_receives - b0.empty_receives);
  nic->script(NicPeer::in_order(64));
  said += wait_end();
  EXPECT_EQ(ring_errors(), "") << said;
  EXPECT_EQ(block(qor::datapath::Hcycle), 1);
}

// A caller waiting for data of an idle input stream (its card has sent
// its script and set no timer) waits for the stream for real and leaves
// the virtual clock alone, as the stream thread does: qub_dmaxptr's sleeps
// between its looks at the stream each wait, and the clock stays where it
// was (each moved the clock 10 ms and went straight on: a busy core and
// virtual time racing ahead). A datagram ends the wait.
TEST_F(NetStream, QubDmaxptrWaitsForAnIdleStreamWithoutMovingTheClock) {
  start_input(3, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for([&] { return sim.virtual_clock().pending() == 0; })); // the card has gone quiet
  const uint64_t t0 = sim.virtual_clock().time_us();
  const uint64_t w0 = sim.virtual_clock().input_waits();
  void* at = nullptr;
  int got = 0;
  std::thread reader([&] { got = qub_dmaxptr(h.get(), ch, &at, 1024, 0); });
  const bool waited = wait_for([&] { return sim.virtual_clock().input_waits() >= w0 + 5; });
  const uint64_t t1 = sim.virtual_clock().time_us();
  nic->script(NicPeer::in_order(1));
  reader.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(t1, t0);
  EXPECT_EQ(got, 1024);
  EXPECT_EQ(at, map.vaddr);
  EXPECT_EQ(ring()[255], 255u);
}

// A host loop that reads the stream's position and sleeps between looks
// (as a plug-in waiting for its next transfer does): each sleep after a
// look at the idle stream waits for real and moves no virtual time; with
// the card sending, the same sleeps move the clock, so its datagrams come.
TEST_F(NetStream, ASleepAfterALookAtAnIdleStreamWaitsForReal) {
  start_input(3, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for([&] { return sim.virtual_clock().pending() == 0; }));
  const uint64_t t0 = sim.virtual_clock().time_us();
  const uint64_t w0 = sim.virtual_clock().input_waits();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(qub_dmafuncx(h.get(), ch, -4), 0);
    qub_sleep(25000);
  }
  EXPECT_EQ(sim.virtual_clock().input_waits(), w0 + 6);
  EXPECT_EQ(sim.virtual_clock().time_us(), t0);
  // A sleep without a look first is the clock's as ever.
  qub_sleep(25000);
  EXPECT_EQ(sim.virtual_clock().time_us(), t0 + 25000);
  nic->script(NicPeer::in_order(64));
  for (int i = 0; i < 1000 && qub_dmafunc(h.get(), ch, -13) == 1; ++i) qub_sleep(1000);
  said += wait_end();
  EXPECT_EQ(ring_errors(), "") << said;
  EXPECT_GT(sim.virtual_clock().time_us(), t0 + 25000);
}

TEST_F(NetStream, StimeReadsTheStreamStart) {
  open("PKTMODE=QOR,PKTLEN=1024,NPORT=0", -1);
  sim.virtual_clock().sleep_us(2500000);
  const double at = sim.virtual_clock().wall() + 631152000.0; // seconds since 1950
  ASSERT_EQ(func(-2), 0) << said;
  const double stime = qub_getkeyd(h.get(), ch, KEY_STIME);
  EXPECT_NEAR(stime, at, 0.001);
  // The simulated wall clock starts at 2045-01-01 (2,997,993,600 s after
  // 1950-01-01); the start came 2.5 s later.
  EXPECT_NEAR(stime, 2997993602.5, 0.001);
  EXPECT_EQ(func(0), 0);
}

struct Refused {
  const char* items;
  int dir;
  int ring;
  const char* says;
};

TEST_F(NetStream, TheStartRefusesWhatTheRingOrDatagramCannotHold) {
  const Refused cases[] = {
      {"PKTMODE=QOR,PKTLEN=1022", -1, kRingBytes, "Err: PKTLEN=1022"},
      {"PKTMODE=QOR,PKTLEN=8940", -1, kRingBytes, "Err: PKTLEN=8940"}, // 9000 - 64 is 8936
      {"PKTMODE=VRT,PKTLEN=8972", 1, kRingBytes, "Err: PKTLEN=8972"},  // 9000 - 32 is 8968
      {"PKTMODE=QOR,PKTLEN=8192", -1, 4096, "Err: PKTLEN=8192"},
      {"PKTMODE=ETH,PKTLEN=1024", -1, kRingBytes, "Network PKTMODE=1 not coded yet"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.items);
    NetStream::TearDownStream();
    open(std::string(c.items) + ",NPORT=0", c.dir, 1000000, c.ring);
    if (HasFatalFailure()) return;
    said.clear();
    EXPECT_EQ(func(1), -1);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(h->ssock, 0);
    EXPECT_EQ(h->sthread, 0u);
    EXPECT_EQ(func(-13), 0);
  }
}

// Word i with the bytes of each of its 16-bit halves swapped.
uint32_t swapped(uint32_t i) { return ((i & 0xFF00FF00u) >> 8) | ((i & 0x00FF00FFu) << 8); }

TEST_F(NetStream, SwapTurnsTheBytesOfEachSampleBothWays) {
  run_input(3, NicPeer::in_order(64), 1024, ",SWAP=1");
  if (HasFatalFailure()) return;
  uint32_t bad = 0;
  for (uint32_t i = 0; i < uint32_t(kRingBytes / 4); ++i) bad += ring()[i] != swapped(i);
  EXPECT_EQ(bad, 0u);
  TearDownStream();
  // Output: the ring holds swapped samples, the card gets the ramp, and the
  // ring stays as it was.
  open_output(4, 0, ",SWAP=1");
  if (HasFatalFailure()) return;
  for (uint32_t i = 0; i < uint32_t(kRingBytes / 4); ++i) ring()[i] = swapped(i);
  ASSERT_EQ(func(1), 0) << said;
  const NicPeer::Received r = received_at_stop();
  EXPECT_EQ(r.errors, 0u) << r.first_error;
  EXPECT_EQ(r.packets, 64u);
  bad = 0;
  for (uint32_t i = 0; i < uint32_t(kRingBytes / 4); ++i) bad += ring()[i] != swapped(i);
  EXPECT_EQ(bad, 0u);
}

// QOR output carries the time code of key TCOFF: the time flag, the
// sample offset from the packet's first sample, seconds and fraction.
TEST_F(NetStream, QorOutputCarriesTheTimeCodeTriple) {
  open_output(3, 4);
  if (HasFatalFailure()) return;
  fill_ramp();
  ASSERT_EQ(func(1), 0) << said;
  double tc[3] = {1000.0, 1000000000.0, 0.5};
  ASSERT_EQ(qub_setkey(h.get(), ch, KEY_TCOFF, tc, int(sizeof tc)), 1);
  sim.virtual_clock().sleep_us(2000);
  func(-4);
  sim.virtual_clock().sleep_us(1000);
  const NicPeer::Received r = nic->received();
  ASSERT_EQ(r.kept.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* d = r.kept[k].data();
    double off, sec, frac;
    std::memcpy(&off, d + 24, 8);
    std::memcpy(&sec, d + 32, 8);
    std::memcpy(&frac, d + 40, 8);
    EXPECT_EQ(d[23], 1) << k;
    EXPECT_EQ(off, 1000.0 - 512.0 * double(k)) << k; // 512 16-bit samples a packet
    EXPECT_EQ(sec, 1000000000.0);
    EXPECT_EQ(frac, 0.5);
    EXPECT_EQ(d[18], 'E');
    EXPECT_EQ(d[19], 2);
    EXPECT_EQ(d[20], 'S');
    EXPECT_EQ(d[21], 'I');
  }
  EXPECT_EQ(r.errors, 0u) << r.first_error;
}

// A unicast IPCONN is the peer: the card's own address is then foreign.
TEST_F(NetStream, AUnicastConnectionIsThePeer) {
  std::vector<Send> s;
  for (uint32_t k = 0; k < 64; ++k) {
    s.push_back({Send::Packet, (k + 7) % 64}); // from 127.0.0.1
    s.push_back({Send::Foreign, k});           // from 127.0.0.2
  }
  run_input(3, s, 1024, ",IPCONN=127.0.0.2");
  if (HasFatalFailure()) return;
  EXPECT_EQ(ring_errors(), "");
  EXPECT_EQ(aside()[QUB_ASIDE_FOREIGN], 64);
}

// A card whose numbers go up by SEQX: a swap of two packets is taken in
// place, the packet one place ahead parked and not set aside as late. The
// 4-bit VITA-49 count with SEQX 2 holds 8 places, so 3 may be parked (7
// numbers ahead were taken as late before); SDDS with SEQX 456 holds 143
// places of its 16 bits, so 71 may; QOR's 32 bits keep 144.
TEST_F(NetStream, ASequenceStepAboveOneKeepsPacketsAheadApartFromLateOnes) {
  struct Case {
    int mode;
    uint32_t seqx;
  } cases[] = {{5, 2}, {9, 2}, {4, 456}, {3, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(name_of(k.mode)) + " SEQX=" + std::to_string(k.seqx));
    TearDownStream();
    seq_step = k.seqx;
    std::vector<Send> s = NicPeer::in_order(64);
    std::swap(s[1], s[2]); // 0, 2, 1, 3, ...
    run_input(k.mode, s, 1024, ",SEQX=" + std::to_string(k.seqx));
    if (HasFatalFailure()) return;
    EXPECT_EQ(ring_errors(), "") << said;
    EXPECT_EQ(aside()[QUB_ASIDE_LATE], 0) << said;
    EXPECT_EQ(aside()[QUB_ASIDE_MISSING], 0) << said;
    EXPECT_EQ(block(qor::datapath::Hcycle), 1);
  }
}

// SEQX=0: no sequence check, each packet is the next.
TEST_F(NetStream, WithoutSequenceChecksPacketsGoInArrivalOrder) {
  std::vector<Send> s = NicPeer::in_order(64);
  std::swap(s[10], s[11]);
  run_input(3, s, 1024, ",SEQX=0");
  if (HasFatalFailure()) return;
  for (uint32_t place = 0; place < 64; ++place) {
    const uint32_t k = place == 10 ? 11 : place == 11 ? 10 : place;
    EXPECT_EQ(ring()[place * 256], k * 256) << place;
    EXPECT_EQ(ring()[place * 256 + 255], k * 256 + 255) << place;
  }
}

TEST_F(NetStream, CloseWhileStreamingEndsTheThread) {
  const int before = threads_now();
  open("PKTMODE=VRT,PKTLEN=1024,NPORT=0", -1);
  ASSERT_EQ(func(-2), 0) << said;
  EXPECT_EQ(threads_now(), before + 1);
  ASSERT_TRUE(settled());
  {
    qor::test::Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  opened = false;
  EXPECT_EQ(threads_settled(before), before);
  EXPECT_EQ(h->sthread, 0u);
  EXPECT_EQ(h->ssock, 0);
  map = MAPSTRUCT{}; // the close released the channel's ring
}

int descriptors_now() { return entries_of("/proc/self/fd"); }

// Rounds of input and output in random modes with random faults from a
// fixed seed: each input ring exact with the set-aside counts matching the
// faults sent, each output checked word by word; afterwards no thread and
// no descriptor more than before.
TEST_F(NetStream, SoakWithRandomFaults) {
  const int threads_before = threads_now(), fds_before = descriptors_now();
  std::mt19937 rng(20261215);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  const int modes[] = {3, 4, 5, 6, 7, 8, 9};
  for (int round = 0; round < 400; ++round) {
    const int mode = modes[pick(7)];
    SCOPED_TRACE("round " + std::to_string(round) + " " + name_of(mode));
    TearDownStream();
    if (round % 3 == 2) {
      output_one_pass(mode);
      if (HasFatalFailure()) return;
      continue;
    }
    std::vector<Send> s;
    int64_t foreign = 0, shorter = 0, longer = 0, late = 0, context = 0;
    for (uint32_t k = 0; k < 64;) {
      // Faults where k is the number expected next.
      switch (pick(9)) {
      case 0: s.push_back({Send::Foreign, k}), ++foreign; break;
      case 1:
        // A short or long packet has no place ahead of the one expected
        // (nor as the first of a run, which sets the number expected).
        if (k > 0 && pick(2)) s.push_back({Send::Short, k + 1}), ++shorter;
        else if (k > 0) s.push_back({Send::Long, k + 1}), ++longer;
        break;
      case 2:
        if (k > 0) s.push_back({Send::Packet, k - 1 - uint32_t(pick(int(std::min(k, 3u))))}), ++late;
        break;
      case 3:
        if (mode >= 5) s.push_back({Send::Context, k}), ++context;
        break;
      case 4: s.push_back({Send::Silence, uint32_t(1 + pick(20))}); break; // the card goes quiet a while
      default: break;
      }
      // The first packet of a run sets the number expected: no swap there.
      if (k > 0 && k + 1 < 64 && pick(4) == 0) {
        s.push_back({Send::Packet, k + 1});
        s.push_back({Send::Packet, k});
        k += 2;
      } else {
        s.push_back({Send::Packet, k});
        k += 1;
      }
    }
    run_input(mode, s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ring_errors(), "");
    const auto d = aside();
    EXPECT_EQ(d[QUB_ASIDE_FOREIGN], foreign);
    EXPECT_EQ(d[QUB_ASIDE_SHORT], shorter);
    EXPECT_EQ(d[QUB_ASIDE_LONG], longer);
    EXPECT_EQ(d[QUB_ASIDE_LATE], late);
    EXPECT_EQ(d[QUB_ASIDE_CONTEXT], context);
    EXPECT_EQ(d[QUB_ASIDE_MISSING], 0);
  }
  TearDownStream();
  EXPECT_EQ(threads_settled(threads_before), threads_before);
  EXPECT_EQ(descriptors_now(), fds_before);
}

// The datagram in an Ethernet, IPv4 and UDP frame between 127.0.0.1 ports
// 4991 (checksums left out).
std::vector<uint8_t> udp_frame(const std::vector<uint8_t>& d) {
  std::vector<uint8_t> f = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x08, 0x00};
  const size_t ip_len = 28 + d.size(), udp_len = 8 + d.size();
  const uint8_t ip[20] = {0x45, 0, uint8_t(ip_len >> 8), uint8_t(ip_len), 0, 0, 0x40, 0, 64, 17, 0, 0,
                          127,  0, 0,                    1,               127, 0, 0,  1};
  f.insert(f.end(), ip, ip + 20);
  const uint8_t udp[8] = {0x13, 0x7F, 0x13, 0x7F, uint8_t(udp_len >> 8), uint8_t(udp_len), 0, 0};
  f.insert(f.end(), udp, udp + 8);
  f.insert(f.end(), d.begin(), d.end());
  return f;
}

// The first two packets of each VITA-49 mode's output, read by tshark.
TEST_F(NetStream, TsharkDecodesEachVitaMode) {
  ASSERT_TRUE(qor::test::have_tshark()) << "tshark is missing: scripts/setup.sh installs it";
  qor::sim::Wire wire;
  for (int mode : {5, 6, 7, 8, 9}) {
    TearDownStream();
    open_output(mode, 2);
    if (HasFatalFailure()) return;
    ASSERT_EQ(func(1), 0) << said;
    sim.virtual_clock().sleep_us(1000);
    func(-4);
    sim.virtual_clock().sleep_us(1000);
    const NicPeer::Received r = nic->received();
    ASSERT_EQ(r.kept.size(), 2u) << name_of(mode);
    for (const auto& d : r.kept) wire.send(0, udp_frame(d));
  }
  const std::string out = qor::test::tshark_fields(wire, "-d udp.port==4991,vrt",
                                                   {"vrt.type", "vrt.cidflag", "vrt.tflag", "vrt.tsi", "vrt.tsf",
                                                    "vrt.seq", "vrt.len", "vrt.sid", "vrt.oui", "vrt.pcc"});
  // Type, class identifier and trailer flags, integer (UTC) and fractional
  // (picoseconds) time stamp kinds, count, size in words, stream
  // identifier, maker and packet class (0x820F real 16-bit samples, 0xC20F
  // in the VRTW form).
  EXPECT_EQ(out,
            "1,1,1,1,2,0,264,0x00000000,0x104d77,33295\n"
            "1,1,1,1,2,1,264,0x00000000,0x104d77,33295\n"
            "0,1,0,1,2,0,262,,0x104d77,33295\n"
            "0,1,0,1,2,1,262,,0x104d77,33295\n"
            "0,1,0,1,2,0,262,,0x104d77,49679\n"
            "0,1,0,1,2,1,262,,0x104d77,49679\n"
            "1,0,1,1,2,0,262,0x00000000,,\n"
            "1,0,1,1,2,1,262,0x00000000,,\n"
            "1,1,0,1,2,0,263,0x00000000,0x6a621e,33295\n"
            "1,1,0,1,2,1,263,0x00000000,0x6a621e,33295\n");
}

TEST(VitaFields, ReadBigEndianFixedPoint) {
  const uint8_t d64[8] = {0x00, 0x00, 0x5F, 0x5E, 0x10, 0x00, 0x00, 0x00}; // 100e6 << 20
  EXPECT_DOUBLE_EQ(vctx_b2d(d64, 20), 100000000.0);
  const uint8_t neg[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00}; // -1 << 20
  EXPECT_DOUBLE_EQ(vctx_b2d(neg, 20), -1.0);
  const uint8_t d32[4] = {0x00, 0x00, 0x0A, 0x80}; // 21 << 7
  EXPECT_FLOAT_EQ(vctx_b2f(d32, 7), 21.0f);
  const uint8_t t[4] = {0x00, 0x00, 0x06, 0x40}; // 25 << 6
  EXPECT_FLOAT_EQ(vctx_b2f(t, 6), 25.0f);
  const uint8_t l[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(vctx_b2l(l), 0x12345678);
}

TEST(VitaDump, DataPacketWordsAsStored) {
  std::vector<uint8_t> pk(1056, 0);
  const uint8_t head[28] = {0x1C, 0x60, 0x01, 0x08, 0, 0, 0, 5, 0, 0x10, 0x4D, 0x77, 0, 0, 0x82, 0x0F,
                            0x3B, 0x9A, 0xCA, 0x00, 0, 0, 0, 0, 0, 0, 0, 7};
  std::memcpy(pk.data(), head, sizeof head);
  pk[1055] = 0x40;
  const std::string text = captured([&] { qor::net::dump_vrt_bytes(pk.data(), pk.size()); });
  EXPECT_EQ(text, "VRT Data Packet BE Hex Dump Len=264\n"
                  " Header   = 0801601c\n"
                  " StreamID = 05000000\n"
                  " OrgID    = 774d1000\n"
                  " PktCC    = 0f820000\n"
                  " TS ISec  = 00ca9a3b\n"
                  " TS FSec  = 0700000000000000\n"
                  " Trailer  = 40000000\n");
  // The key read-out's 64-byte record: nothing read past it.
  const std::string head_only = captured([&] { dump_vrt(nullptr, reinterpret_cast<const int32_t*>(pk.data())); });
  EXPECT_EQ(head_only.find("Trailer"), std::string::npos);
}

TEST(VitaDump, ContextPacketFieldsByTheIndicatorWord) {
  // Header (class identifier, 11 words), stream 0x10, class, seconds, the
  // indicator (gain, temperature, device), then the fields.
  const uint8_t pk[44] = {0x48, 0x50, 0x00, 0x0B, 0, 0, 0, 0x10, 0, 0x10, 0x4D, 0x77, 0x82, 0x00, 0x00, 0x0F,
                          0x3B, 0x9A, 0xCA, 0x00, 0, 0, 0, 0,    0, 0,    0,    0,    0x00, 0x86, 0x00, 0x00,
                          0,    0,    0x0A, 0x80, 0, 0, 0x06, 0x40, 0xAB, 0xCD, 0x12, 0x34};
  const std::string text = captured([&] { qor::net::dump_vrt_bytes(pk, sizeof pk); });
  EXPECT_EQ(text, std::string("VRT Context Packet LE Dump Len=11\n"
                              " Header  = 4850000b\n"
                              " StreamID = 00000010\n"
                              " OrgID    = 00104d77\n"
                              " PktCC    = 8200000f\n"
                              " TS ISec = 3b9aca00    ") +
                      qub_time_str(1e9) +
                      "\n TS FSec = 0000000000000000\n"
                      " Gain-dB = 21.000000\n"
                      " Temp-C  = 25.000000\n"
                      " DevId   = abcd1234\n");
}

} // namespace
