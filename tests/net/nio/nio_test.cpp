// Host network I/O: address text, sockets on loopback through the
// simulated platform, the peer offset, the send that cannot progress, the
// microsecond delay.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "net/nio/nio.h"
#include "net/nio/nio_fixture.h"
#include "os/clock.h"
#include "platform/sim/platform.h"
#include "support/capture.h"

namespace {

using niotest::name_of;
using niotest::Sock;
using qor::test::captured;
using qor::test::Stream;

// The length passed leaves out the last byte of a zeroed buffer, so even a name cut short ends in
// a null. The address cases expect this name wherever the text gives no local host.
std::string host_name() {
  char n[256] = {};
  gethostname(n, sizeof n - 1);
  return n;
}

TEST(NioAddr, ParseAddrSides) {
  struct Case {
    const char* text;
    int protocol;
    std::string local;
    int lport;
    std::string remote;
    int rport;
  } cases[] = {
      {"udp:hostA/hostB", 1, "hostA", 7000, "hostB", 9000},
      {"hostB", 1, host_name(), 7000, "hostB", 9000},
      {"udp:myhost:8010/10.0.0.5:7000", 1, "myhost", 8010, "10.0.0.5", 7000},
      {"NIC,DEVNO=0,ADDR=udp:a:1/b:2,PORT=3", 1, "a", 1, "b", 2},
      {"qornic,IPADDR=1.2.3.4,ADDR=tcp:srv:80", 2, host_name(), 7000, "srv", 80},
      {"tcp:server", 2, host_name(), 7000, "server", 9000},
      {"HTTP:server:8080", 2, host_name(), 7000, "server", 8080},
      {"udp::8000/host", 1, host_name(), 8000, "host", 9000}, // empty local host: this machine
      {"udp:/host", 1, host_name(), 7000, "host", 9000},
      {"nicehost", 1, host_name(), 7000, "nicehost", 9000}, // a host name, not a configuration
  };
  for (const auto& c : cases) {
    // The outputs start with values the table does not list, so a field that parseAddr leaves
    // unwritten fails its check.
    char lh[64] = "x", rh[64] = "x";
    int lp = -1, rp = -1;
    EXPECT_EQ(parseAddr(c.text, lh, &lp, rh, &rp, 1), c.protocol) << c.text;
    EXPECT_EQ(lh, c.local) << c.text;
    EXPECT_EQ(lp, c.lport) << c.text;
    EXPECT_EQ(rh, c.remote) << c.text;
    EXPECT_EQ(rp, c.rport) << c.text;
  }
  char lh[64], rh[64];
  int lp, rp;
  EXPECT_EQ(parseAddr("server", lh, &lp, rh, &rp, 2), 2); // the caller's default
}

TEST(NioAddr, ParseAddrRefusesWhatIsNoAddress) {
  // 64 characters and their terminator need 65 bytes, one more than the host buffers below hold.
  const std::string long_host(64, 'h');
  const std::string texts[] = {"udp:a:70000/b",         "udp:a/b:9x", "udp:a/b:",      "udp:a/" + long_host,
                               "QORNIC,IPADDR=1.2.3.4", "udp:a/",     "udp:a:123456/b",
                               // a long run of digits: refused, not summed past 64 bits
                               "udp:127.0.0.11:8000127.0.0.1:9000"};
  for (const auto& t : texts) {
    char lh[64], rh[64];
    int lp, rp;
    std::string err = captured([&] { EXPECT_EQ(parseAddr(t.c_str(), lh, &lp, rh, &rp, 1), -1) << t; }, Stream::Err);
    EXPECT_NE(err.find("nioErr"), std::string::npos) << t;
  }
}

// gtest builds a new fixture object for each test, so every test starts with its own platform and
// virtual clock.
struct NioLoop : ::testing::Test {
  qor::sim::Platform plat;
};

TEST_F(NioLoop, UdpExchangeRecordsTheSender) {
  // Both addresses below name B's port, so it must be known before either socket is opened.
  // Binding port 0 lets the system pick a free one, which is then released for B.
  Sock spare(SOCK_DGRAM);
  const int pb = spare.port();
  close(spare.fd);
  // Without this the destructor would close the same number again at the end of the test, when it
  // may already belong to one of the sockets opened below.
  spare.fd = -1;
  // B receives what is sent to its address and answers the last sender.
  const int b = nioOpen(("udp:127.0.0.1:" + std::to_string(pb)).c_str(), 0, NIO_BINDPEER);
  ASSERT_GT(b, 0);
  const int a = nioOpen(("udp:127.0.0.1:0/127.0.0.1:" + std::to_string(pb)).c_str(), 0, 0);
  ASSERT_GT(a, 0);
  char buf[64] = {};
  EXPECT_EQ(nioRecv(b, 0, buf, sizeof buf), 0); // nothing waiting
  EXPECT_EQ(nioSend(a, 0, "hello", 5, 0), 5);
  EXPECT_EQ(nioRecv(b, 0, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  sockaddr_in peer{};
  // 16 is the size of a sockaddr_in. B's address text never mentioned A, so the peer reported here
  // was recorded by the receive above, and the answer below depends on it.
  EXPECT_EQ(getaddr(b, 0, &peer), 16);
  EXPECT_EQ(std::string(saddr(&peer)), name_of(a));
  EXPECT_EQ(nioSend(b, 0, "back", 4, 0), 4);
  EXPECT_EQ(nioRecv(a, 0, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "back");
  EXPECT_EQ(nioClose(a), 0);
  EXPECT_EQ(nioClose(b), 0);
}

// The point of refusal depends on the protocol. UDP opens with a foreign peer and fails at the
// send, while TCP connects during the open and so fails there. A foreign local address already
// fails at the bind.
TEST_F(NioLoop, OnlyLoopbackUnderTheSimulation) {
  // 10.0.0.1 is parsed and kept as the peer, never sent to.
  const int a = nioOpen("udp:127.0.0.1:0/10.0.0.1:9000", 0, 0);
  ASSERT_GT(a, 0);
  std::string err = captured([&] { EXPECT_EQ(nioSend(a, 0, "x", 1, 0), -1); }, Stream::Err);
  EXPECT_EQ(err, "nioErr sendto : Permission denied\n");
  nioClose(a);
  err = captured([&] { EXPECT_EQ(nioOpen("udp:10.0.0.1:5000/127.0.0.1:9000", 0, 0), -4); }, Stream::Err);
  EXPECT_EQ(err, "nioErr binding socket on url=udp:10.0.0.1:5000/127.0.0.1:9000 : Permission denied\n");
  err = captured([&] { EXPECT_EQ(nioOpen("tcp:127.0.0.1:0/10.0.0.1:80", 0, 0), -4); }, Stream::Err);
  EXPECT_NE(err.find("nioErr connecting socket on url=tcp:127.0.0.1:0/10.0.0.1:80 : Permission denied"),
            std::string::npos);
  // Names resolve without the network: only this machine's.
  err = captured([&] { EXPECT_EQ(nioOpen("udp:127.0.0.1:0/no-such-host.example", 0, 0), -4); }, Stream::Err);
  EXPECT_NE(err.find("formAddr(): gethostbyname host=no-such-host.example returned null\n"), std::string::npos);
}

TEST_F(NioLoop, MulticastJoinOnlyForGroups) {
  // The socket of a group binds to the group; others to the local address.
  struct Case {
    const char* remote;
    const char* bound;
  } cases[] = {{"239.1.2.3", "239.1.2.3"}, {"10.0.0.1", "127.0.0.1"}, {"240.0.0.1", "127.0.0.1"}};
  for (const auto& c : cases) {
    const int s = nioOpen((std::string("udp:127.0.0.1:0/") + c.remote + ":7000").c_str(), 0, NIO_MCAST);
    ASSERT_GT(s, 0) << c.remote;
    const std::string name = name_of(s);
    EXPECT_EQ(name.substr(0, name.find(':')), c.bound) << c.remote;
    nioClose(s);
  }
}

TEST_F(NioLoop, PairTakesTheNextPortButTenAndClosesAsOne) {
  const int base = niotest::pair_base();
  ASSERT_NE(base, 0);
  const int s = nioOpen(("udp:127.0.0.1:" + std::to_string(base) + "/127.0.0.1:9000").c_str(), 0, NIO_PAIR);
  ASSERT_GT(s, 0);
  // The partner has to be looked up while the pair is open, because the single close below ends
  // both descriptors.
  const int second = qor::net::nio::pair_of(s);
  ASSERT_GT(second, 0);
  EXPECT_EQ(niotest::port_of(s), base);
  EXPECT_EQ(niotest::port_of(second), base + 10);
  EXPECT_EQ(nioClose(s), 0);
  EXPECT_EQ(fcntl(s, F_GETFD), -1);
  EXPECT_EQ(fcntl(second, F_GETFD), -1);
}

TEST_F(NioLoop, OffsetAddressesTheNeighbouringPeer) {
  const int s = nioOpen("udp:127.0.0.1:0/10.0.0.254:7000", 0, 0);
  ASSERT_GT(s, 0);
  sockaddr_in a{};
  // 254 + 3 = 257, which leaves 1 in the last octet and carries 1 into the third. The offset
  // applies to this call only: offset 0 afterwards still gives the stored peer.
  getaddr(s, 3, &a);
  EXPECT_STREQ(saddr(&a), "10.0.1.1:7000");
  getaddr(s, 0, &a);
  char buf[32];
  addr2str(&a, buf, sizeof buf);
  EXPECT_STREQ(buf, "10.0.0.254:7000");
  // Six bytes hold five characters and the terminator.
  addr2str(&a, buf, 6); // bounded
  EXPECT_STREQ(buf, "10.0.");
  nioClose(s);
}

// Nobody reads the stream, so the socket buffers fill until a send can make no progress. The time
// limit is measured on the virtual clock.
TEST_F(NioLoop, BlockedSendGivesUpAfterFiveSeconds) {
  Sock listener(SOCK_STREAM); // accepts, never reads
  const int s = nioOpen(("tcp:127.0.0.1:" + std::to_string(listener.port())).c_str(), 0, NIO_MSGHTTP);
  ASSERT_GT(s, 0);
  std::vector<char> chunk(1 << 16, 'x');
  qor::os::VirtualClock& vc = plat.virtual_clock();
  int result = 0;
  uint64_t before = 0;
  std::string err = captured(
      [&] {
        // The count caps the data at 4096 * 64 KiB = 256 MiB, so the loop ends even if no send
        // ever fails.
        for (int i = 0; i < 4096 && result >= 0; ++i) {
          // Taken anew for each send, so after the loop it holds the start of the one that failed
          // and the stall is measured from there.
          before = vc.time_us();
          result = nioSend(s, 0, chunk.data(), int(chunk.size()), 0);
        }
      },
      Stream::Err);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "nioErr sendto : Resource temporarily unavailable\n");
  EXPECT_GE(vc.time_us() - before, qor::net::nio::kSendStallUs);
  EXPECT_LT(vc.time_us() - before, qor::net::nio::kSendStallUs + 100000);
  nioClose(s);
}

TEST_F(NioLoop, BadSocketsAreErrors) {
  char buf[8];
  std::string err = captured([&] { EXPECT_EQ(nioRecv(4096, 0, buf, 8), -1); }, Stream::Err);
  EXPECT_EQ(err, "nioErr recvfrom : Bad file descriptor\n");
  err = captured([&] { EXPECT_EQ(nioSend(-1, 0, buf, 8, 0), -1); }, Stream::Err);
  EXPECT_EQ(err, "nioErr sendto : Bad file descriptor\n");
}

TEST_F(NioLoop, TimeIsTheClocksWall) {
  plat.virtual_clock().set_wall(1950.25);
  EXPECT_DOUBLE_EQ(nioTime(), 1950.25);
  void* p = nioAlloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(nioFree(p), 0);
}

// A clock that records its sleeps and moves a microsecond per look.
struct RecordingClock final : qor::os::Clock {
  // Each look returns the time and then advances it, so a polling loop ends without real time
  // passing and the number of looks tells how many microseconds were polled.
  uint64_t t = 0;
  uint64_t looks = 0;
  std::vector<uint64_t> sleeps;
  uint64_t now_us() override {
    ++looks;
    return t++;
  }
  void sleep_us(uint64_t us) override {
    sleeps.push_back(us);
    t += us;
  }
  double wall() override { return 0; }
};

// 25000 us splits into one sleep of 20000 and 5000 polled, while 9999 is below a single
// ten-millisecond step and is polled entirely. The upper bound allows three extra looks beyond the
// polled time.
TEST(NioDelay, WholeTenMillisecondsSleptTheRestPolled) {
  struct Case {
    int us;
    std::vector<uint64_t> sleeps;
    uint64_t polled; // at least
  } cases[] = {{25000, {20000}, 5000}, {10000, {10000}, 0}, {9999, {}, 9999}, {0, {}, 0}};
  for (const auto& c : cases) {
    RecordingClock rc;
    qor::os::set_clock(&rc);
    nudelay(c.us);
    // rc lives only for this round, so the clock must be unset before it goes out of scope.
    qor::os::set_clock(nullptr);
    EXPECT_EQ(rc.sleeps, c.sleeps) << c.us;
    EXPECT_GE(rc.looks, c.polled) << c.us;
    EXPECT_LE(rc.looks, c.polled + 3) << c.us;
  }
}

} // namespace

namespace {

// A test peer on a port of the system's choosing keeps it to itself: a
// socket that allows address reuse, as every library socket does, cannot
// bind it too (it would then be handed the peer's port for port 0 now and
// then, and take its own datagrams sent to the peer for the peer's).
TEST(NioFixture, APeersFreePortIsNotSharedWithASocketThatAllowsReuse) {
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    Sock peer(type);
    ASSERT_GE(peer.fd, 0);
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int one = 1;
    // Linux lets two sockets share a port this way only if both allow reuse. The peer asked for
    // port 0 and therefore did not set the option, so the bind below must fail even though this
    // socket sets it.
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    const sockaddr_in a = niotest::loopback("127.0.0.1", peer.port());
    EXPECT_NE(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << type;
    EXPECT_EQ(errno, EADDRINUSE) << type;
    close(fd);
  }
}

} // namespace
