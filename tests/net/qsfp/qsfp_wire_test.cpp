// What the QSFP engine puts on the simulated wire, read back from a pcap
// file by tshark (installed by scripts/setup.sh) with checksum checks on:
// a ping through the PING key (ARP request and reply, echo request and
// reply), the JOIN and LEAVE keys' IGMP report and leave, and a VITA-49
// flow-control packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/qsfp/qsfp_fixture.h"

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> f(::popen(cmd.c_str(), "r"), &::pclose);
  if (!f) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f.get()) != nullptr) out += buf;
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  size_t a = 0;
  for (size_t b; (b = s.find('\n', a)) != std::string::npos; a = b + 1) v.push_back(s.substr(a, b - a));
  return v;
}

TEST(QsfpWire, TsharkReadsTheEnginesFrames) {
  ASSERT_EQ(run("command -v tshark >/dev/null 2>&1 && echo yes"), "yes\n")
      << "tshark is missing: scripts/setup.sh installs it";
  qsfptest::QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,IPCONN1=239.1.2.3:5000,NIOACTL1=10.1.9.9:5001");
  ASSERT_TRUE(c.handle);
  c.nio->hosts.push_back({0x0A010203, 0x001122334455ull});
  std::string out;
  {
    qor::test::Capture cap;
    ASSERT_EQ(qub_setup_qsfp(c.p(), 1, -1, 16, 1000000, 0), 0);
    int32_t ip = 0x0302010A; // 10.1.2.3, first octet low
    EXPECT_EQ(qub_setkey(c.p(), 1, KEY_PING, &ip, 4), 1);
    int32_t group = int32_t(0x030201EFu); // 239.1.2.3
    EXPECT_EQ(qub_setkey(c.p(), 1, KEY_JOIN, &group, 4), 1);
    EXPECT_EQ(qub_setkey(c.p(), 1, KEY_LEAVE, &group, 4), 1);
    EXPECT_EQ(qub_send_vctl(c.p(), 1, 0.5, 631152000.0 + 10), 0);
    out = cap.text();
  }
  EXPECT_NE(out.find("Ping of ip=0a010203 eth=001122334455 from ip=0a010105 on isfp=1 took "), std::string::npos)
      << out;
  const std::string path = "/tmp/qub_qsfp_wire_" + std::to_string(::getpid()) + ".pcap";
  ASSERT_TRUE(c.nio->wire.write_pcap(path));
  const std::string got = run("tshark -r " + path +
                              " -o ip.check_checksum:TRUE -T fields -E separator=,"
                              " -e arp.opcode -e ip.len -e ip.checksum.status -e icmp.type -e icmp.checksum.status"
                              " -e igmp.type -e igmp.checksum.status -e udp.length 2>/dev/null");
  std::remove(path.c_str());
  // Fields: ARP operation; IPv4 length and checksum status (1: good); ICMP
  // type and checksum status; IGMP type and checksum status; UDP length.
  const std::vector<std::string> want = {
      "1,,,,,,,",          // ARP request
      "2,,,,,,,",          // the host's reply
      ",48,1,8,1,,,",      // echo request
      ",48,1,0,1,,,",      // the host's echo reply
      ",32,1,,,0x16,1,",   // IGMP report
      ",32,1,,,0x17,1,",   // IGMP leave
      ",104,1,,,,,84",     // flow control
  };
  EXPECT_EQ(lines(got), want) << got;
}

} // namespace
