// The QSFP engine's control traffic on a simulated card: the command
// handshake, address resolution (static table, gateway, ARP requests and
// the cache), ping, flow control, time stamps, context fields, statistics.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "net/net.h"
#include "net/qsfp/engine.h"
#include "net/qsfp/qsfp.h"
#include "net/qsfp/qsfp_fixture.h"
#include "pm/pm_card_fixture.h"

namespace {

using qor::test::Capture;
using qsfptest::QsfpCard;

constexpr uint32_t kMy = 0x0A010105;   // 10.1.1.5
constexpr uint32_t kPeer = 0x0A010203; // 10.1.2.3
constexpr uint64_t kPeerMac = 0x001122334455ull;

// An installation root with the host's network files and the data folder
// (made after the card is opened: the open takes a root of its own).
class Root {
public:
  Root() {
    char t[] = "/tmp/qsfpengXXXXXX";
    EXPECT_NE(mkdtemp(t), nullptr);
    root_ = t;
    mkdir((root_ + "/dat").c_str(), 0755);
    mkdir((root_ + "/var").c_str(), 0755);
    mkdir((root_ + "/var/etc").c_str(), 0755);
    at_ = std::make_unique<pmtest::RootAt>(root_.c_str());
  }
  ~Root() {
    at_.reset();
    for (const char* f : {"/dat/qorarp.tmp", "/var/etc/arptbl", "/var/etc/network.conf"})
      std::remove((root_ + f).c_str());
    for (const char* d : {"/var/etc", "/var", "/dat", ""}) rmdir((root_ + d).c_str());
  }
  void file(const std::string& name, const std::string& text) const {
    std::ofstream(root_ + "/var/etc/" + name) << text;
  }
  const std::string& path() const { return root_; }
  // The installation's empty ARP cache; without it the cache is off.
  void cache() const { EXPECT_TRUE(qsfptest::make_arp_cache(root_ + "/dat/qorarp.tmp")); }
  bool has_cache() const { return access((root_ + "/dat/qorarp.tmp").c_str(), F_OK) == 0; }

private:
  std::string root_;
  std::unique_ptr<pmtest::RootAt> at_;
};

PKTSTRUCT record(uint32_t mcip) {
  PKTSTRUCT r{};
  r.myip = kMy;
  r.mcip = mcip;
  return r;
}

// The ARP requests on the wire: target address and virtual time (us).
std::vector<std::pair<uint32_t, uint64_t>> arp_requests(const qor::sim::net::NioEngine& e) {
  std::vector<std::pair<uint32_t, uint64_t>> v;
  for (const auto& f : e.wire.frames)
    if (f.bytes.size() >= 42 && f.bytes[12] == 0x08 && f.bytes[13] == 0x06 && f.bytes[21] == 1)
      v.push_back(
          {uint32_t(f.bytes[38]) << 24 | uint32_t(f.bytes[39]) << 16 | uint32_t(f.bytes[40]) << 8 | f.bytes[41], f.us});
  return v;
}

// A command the engine acknowledges gives 0; one it never acknowledges -1
// after 100 polls 1 ms apart, with the last status and the command word.
TEST(QsfpEngine, CommandHandshake) {
  QsfpCard c("IPADDR1=10.1.1.5");
  ASSERT_TRUE(c.handle);
  EXPECT_EQ(do_nio_command(c.p(), 3, 3), 0);
  EXPECT_EQ(c.nio->nodes[0].commands, (std::vector<uint32_t>{0x5A730002u}));
  // The engine buffer through the card's byte port: the acknowledgement in
  // status word 1.
  int32_t buf[32] = {};
  EXPECT_EQ(qub_dump_qsfp_buf(c.p(), -1, buf), 0);
  EXPECT_EQ(uint32_t(buf[1]), 0x7A730002u);
  c.nio->faults.no_ack = true;
  const uint64_t t0 = c.card->now();
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(do_nio_command(c.p(), 1, 4), -1);
    out = cap.text();
  }
  const uint64_t took = c.card->now() - t0;
  EXPECT_GE(took, 99000u);
  EXPECT_LT(took, 110000u);
  EXPECT_EQ(out, "Error status=5a740000 running NIO command=5a740000 on isfp=1\n");
}

// The static table answers without a frame sent; it matches whole
// addresses only (10.1.2.3 never takes 10.1.2.30's line).
TEST(QsfpArp, StaticTableHitSendsNothing) {
  QsfpCard c("IPADDR1=10.1.1.5");
  Root root;
  root.file("arptbl",
            "10.1.2.30 dev q0 lladdr 66:77:88:99:aa:bb REACHABLE\n"
            "10.1.2.3 dev q0 lladdr 00:11:22:33:44:55 REACHABLE\n");
  ASSERT_TRUE(c.handle);
  PKTSTRUCT r = record(kPeer);
  Capture quiet;
  EXPECT_EQ(ip2eth(c.p(), &r, 1), int64_t(kPeerMac));
  EXPECT_TRUE(c.nio->wire.frames.empty());
  EXPECT_TRUE(c.nio->nodes[0].commands.empty());
  EXPECT_EQ(getARPtable(c.p(), 0x0A01021E), 0x66778899AABBll);
  EXPECT_EQ(getARPtable(c.p(), 0x0A010204), -1);
}

// Same subnet: the request asks for the destination; another subnet with a
// gateway: for the gateway. A host that answers is cached with its wait.
TEST(QsfpArp, GatewayOrDestinationAsked) {
  struct Case {
    const char* conf;
    uint32_t asked;
  } cases[] = {{"qsfpmask=255.255.0.0\n", kPeer}, {"qsfpmask=255.255.255.0\nqsfpgate=10.1.1.1\n", 0x0A010101}};
  for (const Case& k : cases) {
    QsfpCard c("IPADDR1=10.1.1.5");
    Root root;
    root.cache();
    root.file("network.conf", k.conf);
    ASSERT_TRUE(c.handle);
    c.nio->hosts.push_back({k.asked, kPeerMac});
    PKTSTRUCT r = record(kPeer);
    Capture quiet;
    EXPECT_EQ(ip2eth(c.p(), &r, 1), int64_t(kPeerMac)) << k.conf;
    const auto req = arp_requests(*c.nio);
    ASSERT_EQ(req.size(), 1u) << k.conf;
    EXPECT_EQ(req[0].first, k.asked) << k.conf;
    EXPECT_EQ(r.mcip, kPeer); // restored
    int64_t mac = 0;
    EXPECT_EQ(doARPcache(c.p(), k.asked, &mac, -1), 0) << k.conf;
    EXPECT_EQ(mac, int64_t(kPeerMac));
  }
}

// Nobody answers: requests at 0, 350 and 700 ms, then after 1000 ms the
// cached MAC, or -1; replies that are not the answer asked for (another
// sender address, a multicast sender MAC, not to the port) are ignored.
TEST(QsfpArp, NoAnswerRepeatsThenFallsBackOnTheCache) {
  struct Case {
    const char* what;
    qor::sim::net::NioHost host;
    bool cached;
  } cases[] = {
      {"silence", {0x0A0102FF, kPeerMac}, false},
      {"silence, cached", {0x0A0102FF, kPeerMac}, true},
      {"foreign sender", {kPeer, kPeerMac, true, true, 2000, 0, 0x0A010299}, false},
      {"multicast sender", {kPeer, kPeerMac, true, true, 2000, 0x01005E010203ull, 0}, false},
      {"late answer", {kPeer, kPeerMac, true, true, 2000000}, false},
  };
  for (const Case& k : cases) {
    QsfpCard c("IPADDR1=10.1.1.5");
    Root root;
    ASSERT_TRUE(c.handle);
    if (k.cached) {
      root.cache();
      int64_t mac = 0x0A0B0C0D0E0Fll;
      Capture quiet;
      ASSERT_EQ(doARPcache(c.p(), kPeer, &mac, 5), 0);
    }
    c.nio->hosts.push_back(k.host);
    PKTSTRUCT r = record(kPeer);
    const uint64_t t0 = c.card->now();
    std::string out;
    int64_t got;
    {
      Capture cap;
      got = qub_arp_qsfp(c.p(), &r, 1, kPeer);
      out = cap.text();
    }
    EXPECT_EQ(got, k.cached ? 0x0A0B0C0D0E0Fll : -1) << k.what;
    const auto req = arp_requests(*c.nio);
    ASSERT_EQ(req.size(), 3u) << k.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(req[size_t(i)].second - t0, uint64_t(350000 * i)) << k.what << i;
      EXPECT_LT(req[size_t(i)].second - t0, uint64_t(350000 * i + 5000)) << k.what << i;
    }
    EXPECT_NE(out.find(k.cached ? "ARP recovery isfp=1 myip=a010105 mcip=0a010203 eres=0a0b0c0d0e0f wait=1000"
                                : "ARP recovery isfp=1 myip=a010105 mcip=0a010203 eres=ffffffffffffffff wait=1000"),
              std::string::npos)
        << k.what << "\n"
        << out;
  }
}

// Without the cache file an answer is used but kept nowhere (no file is
// made): once the host falls silent the lookup gives -1, and a unicast
// stream to it goes to the default MAC 5A:70 and the address, with the
// message.
TEST(QsfpArp, NoCacheFileKeepsNothing) {
  QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,NIOA1=10.1.2.3");
  Root root;
  ASSERT_TRUE(c.handle);
  c.nio->hosts.push_back({kPeer, kPeerMac});
  PKTSTRUCT r = record(kPeer);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(qub_arp_qsfp(c.p(), &r, 1, kPeer), int64_t(kPeerMac));
    out = cap.text();
  }
  EXPECT_FALSE(root.has_cache()) << out;
  c.nio->hosts.clear();
  {
    Capture cap;
    EXPECT_EQ(qub_arp_qsfp(c.p(), &r, 1, kPeer), -1);
    out = cap.text();
  }
  EXPECT_NE(out.find("ARP recovery isfp=1 myip=a010105 mcip=0a010203 eres=ffffffffffffffff wait=1000"),
            std::string::npos)
      << out;
  {
    Capture cap;
    EXPECT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, int(0x80000000u)), 0);
    out = cap.text();
  }
  EXPECT_NE(out.find("Err: No response to ARP for unicast address=0a010203."), std::string::npos) << out;
  EXPECT_EQ(c.nio->block(0, 0, 0, 8) >> 16, 0x705Au); // 5A:70 ...
  EXPECT_EQ(c.nio->block(0, 0, 0, 9), 0x0302010Au);   // ... 0A:01:02:03
  EXPECT_FALSE(root.has_cache());
}

// A unicast stream whose destination nobody resolves goes to 5A:70 and the
// address, with the message; one that resolves is mode 1 with the host's MAC.
TEST(QsfpArp, UnicastStreamDestination) {
  for (bool answered : {false, true}) {
    QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,NIOA1=10.1.2.3");
    Root root;
    ASSERT_TRUE(c.handle);
    if (answered) c.nio->hosts.push_back({kPeer, kPeerMac});
    std::string out;
    {
      Capture cap;
      EXPECT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, int(0x80000000u)), 0);
      out = cap.text();
    }
    EXPECT_EQ(c.p()->nioroute[0] >> 28, 1u);
    const bool said = out.find(
                          "Err: No response to ARP for unicast address=0a010203. Run $QORROOT/cfg/mkarptbl and "
                          "add entry to /var/etc/arptbl. Defaulting.\n") != std::string::npos;
    EXPECT_EQ(said, !answered) << out;
    // Destination MAC: bytes 2-7 of the frame template from block word 8.
    EXPECT_EQ(c.nio->block(0, 0, 0, 8) >> 16, answered ? 0x1100u : 0x705Au);
    EXPECT_EQ(c.nio->block(0, 0, 0, 9), answered ? 0x55443322u : 0x0302010Au);
  }
}

// The flow-control packet: level 0 gives state 3, level 1 (65535) 65520 |
// 12; a level above 1 counts as 1 and one that is no number as 0; the
// counter goes up by one a packet.
TEST(QsfpFlow, FillLevelWordAndCounter) {
  QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,IPCONN1=239.1.2.3:5000,NIOACTL1=10.1.9.9:6000");
  ASSERT_TRUE(c.handle);
  Capture quiet;
  ASSERT_EQ(qub_setup_qsfp(c.p(), 1, -1, 16, 1000000, 0), 0);
  EXPECT_EQ(c.p()->vctloff, 44);
  struct Case {
    double level;
    uint32_t word;
  } cases[] = {{0.0, 3}, {1.0, 65520 | 12}, {2.0, 65520 | 12}, {std::nan(""), 3}, {0.5, 0x7FF0}, {0.003, 0xC0 | 2}};
  uint32_t n = 0;
  for (const Case& k : cases) {
    EXPECT_EQ(qub_send_vctl(c.p(), 1, k.level, 631152000.0 + 1000.25), 0);
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = c.nio->load(0, 1024 + 44 + 72 + uint32_t(i));
    EXPECT_EQ(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3], k.word) << k.level;
    for (int i = 0; i < 4; ++i) b[i] = c.nio->load(0, 1024 + 44 + 32 + uint32_t(i));
    EXPECT_EQ(uint32_t(b[2]) << 8 | b[3], n) << k.level;
    ++n;
  }
  EXPECT_EQ(c.p()->vctlcount, n);
  EXPECT_EQ(c.nio->nodes[0].commands.back(), 0x5A740000u);
}

// Time stamps: whole seconds since 1970 and the picoseconds of the
// fraction into the stream header; a fraction outside 0..1 is refused.
TEST(QsfpTime, StartTimeIntoTheHeader) {
  QsfpCard c("NIO=VRT,PKTFLG=0,IPADDR1=10.1.1.5");
  ASSERT_TRUE(c.handle);
  Capture quiet;
  ASSERT_EQ(qub_setup_qsfp(c.p(), 1, 1, 8, 10000000, int(0x80000000u)), 0);
  const int h = c.p()->vctxh;
  ASSERT_GT(h, 0);
  EXPECT_EQ(qub_tcupx_qsfp(c.p(), 1, 631152000 + 100, 0.5), 0);
  EXPECT_EQ(c.nio->block(0, 0, 0, h), qor::net::qsfp::swap(100));
  // 0.5 s = 500,000,000,000 ps = 0x74_6A528800.
  EXPECT_EQ(c.nio->block(0, 0, 0, h + 1), qor::net::qsfp::swap(0x74));
  EXPECT_EQ(c.nio->block(0, 0, 0, h + 2), qor::net::qsfp::swap(0x6A528800));
  for (double bad : {-0.1, 1.5, std::nan("")}) EXPECT_EQ(qub_tcupx_qsfp(c.p(), 1, 631152100, bad), -1) << bad;
  EXPECT_EQ(c.nio->block(0, 0, 0, h), qor::net::qsfp::swap(100));
}

// A port set up but not configured for a stream reads its other address as
// -1 in the decimal form; the hexadecimal form as eight digits.
TEST(QsfpStats, LineOfAnUnconfiguredPort) {
  QsfpCard c("IPADDR2=10.1.1.6");
  ASSERT_TRUE(c.handle);
  Capture quiet;
  qub_ifup_qsfp(c.p(), 8, 0);
  char text[256] = {};
  const int n = qub_qsfp_stats(c.p(), 2, text, 10);
  EXPECT_EQ(std::string(text), "QSFP-2 pkty=0 myip=10.1.1.6 xip=-1 cpkt=0 icmp=0 igmp=0 arp=0 oth=0 ipkt=0 opkt=0");
  EXPECT_EQ(n, int(std::strlen(text)));
  qub_qsfp_stats(c.p(), 2, text, 16);
  EXPECT_EQ(std::string(text),
            "QSFP-2 pkty=0 myip=0a010106 xip=ffffffff cpkt=000 icmp=0 igmp=0 arp=0 oth=0 "
            "ipkt=00000000 opkt=00000000");
}

} // namespace

namespace {

// The keys: JOIN sends the port's IGMP report (QSTAT then counts one
// packet out), setting NIOS clears the counters, reading it prints each
// port's engine status and statistics.
TEST(QsfpKeys, JoinQstatAndNios) {
  QsfpCard c("IPADDR1=10.1.1.5,IPADDR2=10.1.1.6");
  ASSERT_TRUE(c.handle);
  Capture quiet;
  qub_ifup_qsfp(c.p(), 8, 0);
  int32_t group = int32_t(0x030201EFu); // 239.1.2.3, first octet low
  EXPECT_EQ(qub_setkey(c.p(), 2, KEY_JOIN, &group, 4), 1);
  EXPECT_EQ(c.nio->nodes[0].commands, (std::vector<uint32_t>{0x5A710001u}));
  char line[256] = {};
  qub_getkey(c.p(), 2, KEY_QSTAT, line, sizeof line);
  EXPECT_EQ(std::string(line), "QSFP-2 pkty=0 myip=10.1.1.6 xip=-1 cpkt=0 icmp=0 igmp=0 arp=0 oth=0 ipkt=0 opkt=1");
  EXPECT_EQ(qub_setkeyl(c.p(), 0, KEY_NIOS, 0), 1);
  qub_getkey(c.p(), 2, KEY_QSTAT, line, sizeof line);
  EXPECT_EQ(std::string(line), "QSFP-2 pkty=0 myip=10.1.1.6 xip=-1 cpkt=0 icmp=0 igmp=0 arp=0 oth=0 ipkt=0 opkt=0");
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(qub_getkeyl(c.p(), 0, KEY_NIOS), 0);
    out = cap.text();
  }
  EXPECT_EQ(out.rfind("NIOJVM dn=0 pm=0 Cmd=7a710001  FPass=00000000 FArg=00000000  BStat=00000000 BArg=00000000 "
                      "BCnt=00000000\nQSFP-1 pkty=0 myip=0a010105 xip=ffffffff ",
                      0),
            0u)
      << out;
  size_t lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 16u) << out;
}

} // namespace

namespace {

// Platform kind 6: the ports of a processor module's engine (module 1 for
// ports 1-4), its memory through the module's soft-processor window and its
// registers on the module's bus node.
TEST(QsfpModuleEngine, PortsOnProcessorModuleOne) {
  qor::sim::CardDesc d = qsfptest::qsfp_card("qub8mods", 4);
  qor::sim::PmFit f(0x2AD6093, 5, 5); // a KOLVAR module in site 1
  f.fpga.config = std::make_shared<qor::sim::XilinxConfig>();
  d.pms[0] = f;
  QsfpCard c("PM1=KOLVAR,NIO=VRT,ISFP=2,IPADDR2=10.1.1.6", d);
  ASSERT_TRUE(c.handle);
  ASSERT_EQ(c.p()->plat, 6);
  ASSERT_GE(c.p()->npm, 1);
  EXPECT_EQ(isfp2pm(c.p(), 2), 1);
  EXPECT_EQ(isfp2chn(c.p(), 2), 1);
  EXPECT_EQ(do_nio_command(c.p(), 2, 3), 0);
  EXPECT_EQ(c.nio->nodes[1].commands, (std::vector<uint32_t>{0x5A730001u}));
  EXPECT_TRUE(c.nio->nodes[0].commands.empty());
  Capture quiet;
  ASSERT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, int(0x80000000u)), 0);
  EXPECT_EQ(c.nio->block(1, 1, 0, 17), 0x581B581Bu);              // port 2's stream on module 1, channel 1
  EXPECT_EQ(c.nio->block(1, 1, 0, 15), 0x0601010Au);              // from 10.1.1.6
  EXPECT_EQ(c.nio->reg(1, 0x1008004) & 0x20000000u, 0x20000000u); // module data path enabled
}

} // namespace

namespace {

// A static table that cannot be read right: an empty file, a line without
// "lladdr", bad hexadecimal bytes, a MAC cut short at the file's end.
TEST(QsfpArp, BadStaticTablesAreReported) {
  struct Case {
    const char* text;
    int64_t want;
    const char* message;
  } cases[] = {
      {"", -2, "Err: Reading arp table file=/var/etc/arptbl or file is empty.\n"},
      {"10.1.2.3 dev q0 REACHABLE\n", -2, "Err: finding lladdr=10.1.2.3 keyword in arp table file=/var/etc/arptbl.\n"},
      {"10.1.2.3 dev q0 lladdr 00:11:2x:33:44:55\n", -2,
       "Err: converting 00:11:2x:33:44:55 in arp table file=/var/etc/arptbl.\n"},
      {"10.1.2.3 lladdr 00:11", -2, "Err: converting 00:11 in arp table file=/var/etc/arptbl.\n"},
      {"10.1.2.4 lladdr 00:11:22:33:44:55\n", -1, ""},
  };
  for (const Case& k : cases) {
    QsfpCard c("IPADDR1=10.1.1.5");
    ASSERT_TRUE(c.handle);
    Root root;
    root.file("arptbl", k.text);
    std::string out;
    {
      Capture cap;
      EXPECT_EQ(getARPtable(c.p(), kPeer), k.want) << k.text;
      out = cap.text();
    }
    EXPECT_EQ(out, k.message) << k.text;
  }
}

// A context key rewrites its field of the context template, byte-swapped,
// behind the context header (5 words in with a class identifier) and the
// fields before it; a field the context word does not select, a channel
// above 16 or one without a transmit stream is left alone. With the
// on-demand bit a context packet is asked for (33 at 0x500001).
TEST(QsfpContext, KeysRewriteTheirFields) {
  QsfpCard c("NIO=VRT,VCTX=0x513,IPADDR1=10.1.1.5");
  ASSERT_TRUE(c.handle);
  Capture quiet;
  ASSERT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, int(0x80000000u)), 0);
  const int i = c.p()->vctxi;
  ASSERT_GT(i, 0);
  using qor::net::qsfp::swap;
  // X = 0x513: fields 4 (2 words), 8 (1), 10 (2) from word i + 5.
  EXPECT_EQ(qub_update_vctx(c.p(), 1, KEY_RFFREQ, 100.5), 0); // 100,500,000 Hz
  EXPECT_EQ(swap(c.nio->block(0, 0, 0, i + 5)), 100500000u >> 12);
  EXPECT_EQ(swap(c.nio->block(0, 0, 0, i + 6)), uint32_t(100500000u << 20));
  EXPECT_EQ(qub_update_vctx(c.p(), 1, KEY_RATE, 2.5), 0); // 2,500,000 Hz
  EXPECT_EQ(swap(c.nio->block(0, 0, 0, i + 8)), 2500000u >> 12);
  EXPECT_EQ(swap(c.nio->block(0, 0, 0, i + 9)), uint32_t(2500000u << 20));
  const size_t kicks = c.nio->writes.size();
  EXPECT_EQ(c.nio->writes.back().address, 0x500001u);
  EXPECT_EQ(c.nio->writes.back().value, 33u);
  // Not selected, no stream, no such channel: nothing written.
  EXPECT_EQ(qub_update_vctx(c.p(), 1, KEY_TEMP, 40), 0);
  EXPECT_EQ(qub_update_vctx(c.p(), 2, KEY_GAIN, 3), 0);
  EXPECT_EQ(qub_update_vctx(c.p(), 17, KEY_GAIN, 3), 0);
  EXPECT_EQ(c.nio->writes.size(), kicks);
}

} // namespace
