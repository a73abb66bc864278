// Dotted-quad text, configuration flags carrying addresses, the peer offset
// and the multicast hash bin.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "net/nio/ipaddr.h"
#include "qub.h"

namespace {

TEST(IpAddr, NumericIpReadsQuadAndPort) {
  struct Case {
    const char* text;
    int kind;
    uint32_t ip;
    int port;
  } cases[] = {
      {"192.168.1.20:7000", 2, 0x1401A8C0u, 7000},
      {"10.1.2.3", 1, 0x0302010Au, 0},
      {".1.2.3", 1, 0x03020100u, 0}, // an empty field counts as 0
      {"1.2.3", 0, 0, 0},            // a '.' missing
      {"255.255.255.255", 1, 0xFFFFFFFFu, 0},
      {"010.000.000.0001", 1, 0x0100000Au, 0}, // ends at the 16th character
      {"0010.000.000.0001", 0, 0, 0},          // runs past it
      {"1.2.3.4.5", 0, 0, 0},
      {"1.2.3.256", 0, 0, 0}, // a field above 255
      {"1.2.3.4:65535", 2, 0x04030201u, 65535},
      {"1.2.3.4:65536", 0, 0, 0}, // no such port
      {"1.2.3.4:123456", 0, 0, 0},
      {"1.2.3.4:", 0, 0, 0},
      {"1.2.3.4x", 0, 0, 0},
      {"1.2.3.4,PORT=3", 1, 0x04030201u, 0}, // a configuration value ends at ','
      {"myhost", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t ip = 0xDEADBEEF;
    int port = -1;
    EXPECT_EQ(numeric_ip(c.text, &ip, &port), c.kind) << c.text;
    if (c.kind > 0) {
      EXPECT_EQ(ip, c.ip) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(ip, 0xDEADBEEFu) << c.text << ": nothing written for no address";
    }
  }
  EXPECT_EQ(numeric_ip(nullptr, nullptr, nullptr), 0);
}

TEST(IpAddr, Str2IpGivesTheWordOrZero) {
  EXPECT_EQ(qub_str2ip(nullptr, "239.1.2.3"), 0x030201EFu);
  EXPECT_EQ(qub_str2ip(nullptr, "10.0.0.1:9000"), 0x0100000Au);
  EXPECT_EQ(qub_str2ip(nullptr, "not.an.address"), 0u);
  EXPECT_EQ(qub_str2ip(nullptr, "300.1.1.1"), 0u);
  EXPECT_EQ(qub_str2ip(nullptr, nullptr), 0u);
}

TEST(IpAddr, FlagsCarryingAddresses) {
  const char* cfg = "QORNIC,DEVNO=0,IPADDR=10.0.0.7,IPCONN=239.1.2.3:7010,HOST=myhost,PORT=3";
  EXPECT_EQ(convert_ip_addr("IPADDR", cfg), 0x0700000Au);
  EXPECT_EQ(convert_ip_addr("IPCONN", cfg), 0x030201EFu);
  EXPECT_EQ(convert_ip_addr("HOST", cfg), 0u);    // no address
  EXPECT_EQ(convert_ip_addr("MISSING", cfg), 0u); // absent
  EXPECT_EQ(convert_ip_addr("PORT", cfg), 0u);
  EXPECT_EQ(convert_ip_addr2("MISSING", "IPCONN", cfg), 0x030201EFu);
  EXPECT_EQ(convert_ip_addr2("IPADDR", "IPCONN", cfg), 0x0700000Au);
  EXPECT_EQ(convert_ip_addr2("HOST", "MISSING", cfg), 0u);
  EXPECT_EQ(convert_ip_port("IPCONN", cfg), 7010);
  EXPECT_EQ(convert_ip_port("IPADDR", cfg), 0); // no colon and port
  EXPECT_EQ(convert_ip_port("MISSING", cfg), 0);
  EXPECT_EQ(convert_ip_addr(nullptr, cfg), 0u);
  EXPECT_EQ(convert_ip_addr("IPADDR", nullptr), 0u);
}

TEST(IpAddr, PeerOffsetCarriesIntoTheThirdOctet) {
  // (peer, offset, the address sent to)
  const std::tuple<const char*, int, const char*> cases[] = {
      {"10.0.0.254", 3, "10.0.1.1"},     {"10.0.0.5", 1, "10.0.0.6"},     {"10.0.0.5", 0, "10.0.0.5"},
      {"10.0.0.5", -2, "10.0.0.5"},      {"10.0.255.255", 1, "10.0.0.0"}, // no carry past the third octet
      {"10.0.2.200", 300, "10.0.3.244"},
  };
  for (const auto& [from, offset, to] : cases)
    EXPECT_EQ(qor::net::nio::peer_offset(qub_str2ip(nullptr, from), offset), qub_str2ip(nullptr, to))
        << from << " + " << offset;
}

TEST(IpAddr, HashBinOfMulticastGroups) {
  // Bins worked out with a table-driven CRC-32 of 01:00:5E and the group's
  // low 23 bits, its final inversion undone, top six bits.
  struct Case {
    const char* group;
    int bin;
  } cases[] = {{"224.0.0.1", 54}, {"239.1.2.3", 1}, {"239.255.255.250", 15}, {"225.129.2.3", 1}};
  for (const auto& c : cases) EXPECT_EQ(calchash(qub_str2ip(nullptr, c.group)), c.bin) << c.group;
}

} // namespace
