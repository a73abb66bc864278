// Port bring-up, stream set-up and enable of the QSFP engine on a simulated
// family-8 card whose design the open reads.
#include <gtest/gtest.h>

#include <string>

#include "hw/blocks.h"
#include "net/net.h"
#include "net/qsfp/qsfp.h"
#include "net/qsfp/qsfp_fixture.h"

namespace {

using qor::test::Capture;
using qsfptest::qsfp_card;
using qsfptest::QsfpCard;

constexpr int kTransmit = int(0x80000000u);

// The open reads the design name and the engine word: a "qub8q" design is
// platform kind 5 with 8 ports on node 0; another family-8 design takes
// the port count of the engine word, on processor modules (kind 6).
TEST(QsfpOpen, DesignAndEngineWordGivePlatformAndPorts) {
  struct Case {
    const char* design;
    int niop, plat, ports;
  } cases[] = {{"qub8qsfp", 8, 5, 8}, {"qub8qsfp", 2, 5, 8}, {"qub8mods", 4, 6, 4}};
  for (const Case& k : cases) {
    QsfpCard c("", qsfp_card(k.design, k.niop));
    ASSERT_TRUE(c.handle) << k.design;
    EXPECT_EQ(c.p()->plat, k.plat) << k.design;
    EXPECT_EQ(c.p()->niop, k.ports) << k.design;
    EXPECT_EQ(isfp2pm(c.p(), 1), k.plat == 5 ? 0 : 1);
    // The start time until a start: seconds since 1950, as a start keeps it.
    EXPECT_NEAR(c.p()->starttime, qub_time(), 1.0);
    EXPECT_GT(c.p()->starttime, c.sim.clock()->wall() + 631152000.0 - 1.0);
  }
}

// Bringing up four ports resets engine channels 0-3 (port control 0x800000
// then 0) and no others.
TEST(QsfpIfup, FourPortsResetChannelsZeroToThree) {
  QsfpCard c("IPADDR2=10.1.1.6");
  ASSERT_TRUE(c.handle);
  c.nio->writes.clear();
  EXPECT_EQ(qub_ifup_qsfp(c.p(), 4, 0), 4);
  std::vector<uint32_t> reset;
  for (const auto& w : c.writes(0x508000, 0x510000))
    if ((w.address & 0xFFF) == 0 && w.value == 0x800000) reset.push_back(w.address);
  EXPECT_EQ(reset, (std::vector<uint32_t>{0x508000, 0x509000, 0x50A000, 0x50B000}));
  // Port 2's own address; the others have none (all ones).
  EXPECT_EQ(c.nio->reg(0, 0x509106), 0x0A010106u);
  EXPECT_EQ(c.nio->reg(0, 0x508106), 0xFFFFFFFFu);
  EXPECT_EQ(c.nio->reg(0, 0x50810A), 0xFFFFFFFFu);
}

// A 10 MHz stream of 8-bit real samples in 1024-byte packets: 102,400,000
// picoseconds a packet, exactly. A VITA-49 stream without options: flags
// 0x40 (the header byte-swapped), UDP port 7000 both ways, 1024 payload
// bytes (header word: stream id, class id, trailer, 264 words), no
// context; VRTX takes the default context word 0x1010592, VCTX=1 on VRT
// 0x513.
TEST(QsfpSetup, VitaDefaultsAndPicosecondsPerPacket) {
  struct Case {
    const char* items;
    uint32_t vctx;
  } cases[] = {{"NIO=VRT", 0}, {"NIO=VRTX", 0x1010592}, {"NIO=VRT,VCTX=1", 0x513}};
  for (const Case& k : cases) {
    QsfpCard c(std::string(k.items) + ",IPADDR1=10.1.1.5");
    ASSERT_TRUE(c.handle) << k.items;
    Capture quiet;
    EXPECT_EQ(qub_setup_qsfp(c.p(), 1, 1, 8, 10000000, kTransmit), 0);
    EXPECT_EQ(c.p()->qsfpcb, 102400000u) << k.items;
    EXPECT_EQ(c.p()->vctx, k.vctx) << k.items;
    EXPECT_EQ(c.nio->block(0, 0, 0, 17), 0x581B581Bu) << k.items; // ports 7000, big-endian
    if (k.vctx == 0) {
      EXPECT_EQ(c.nio->block(0, 0, 0, 19), 0x0801601Cu) << k.items; // 0x1C600108 swapped
    }
    // The time stamp: the open's start time in seconds since 1970 (past
    // 2^31, an unsigned word), network order.
    const uint32_t sec = uint32_t(c.p()->starttime - 631152000.0);
    EXPECT_GT(sec, 0x80000000u);
    const uint32_t w = c.nio->block(0, 0, 0, c.p()->vctxh);
    EXPECT_EQ((w >> 24) | (w >> 8 & 0xFF00) | (w << 8 & 0xFF0000) | (w << 24), sec) << k.items;
    // The source address 10.1.1.5 behind the broadcast destination.
    EXPECT_EQ(c.nio->block(0, 0, 0, 8) >> 16, 0xFFFFu);
    EXPECT_EQ(c.nio->block(0, 0, 0, 9), 0xFFFFFFFFu);
    EXPECT_EQ(c.nio->block(0, 0, 0, 15), 0x0501010Au); // source 10.1.1.5 at bytes 28-31
    // Control word: program after the header, enabled.
    EXPECT_EQ(c.nio->block(0, 0, 0, 0) & 1u, 1u);
  }
}

// NIOA1=2.3/239.1.1.1:5000: the stream goes out of port 2 as instance 3
// (index 2) to group 239.1.1.1, UDP port 5000; a multicast group needs no
// address resolution (mode 0).
TEST(QsfpSetup, NioaNamesPortInstanceGroupAndUdpPort) {
  QsfpCard c("NIO=VRT,IPADDR2=10.1.1.6,NIOA1=2.3/239.1.1.1:5000");
  ASSERT_TRUE(c.handle);
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, kTransmit), 0);
    out = cap.text();
  }
  const uint32_t route = c.p()->nioroute[0];
  EXPECT_EQ(route & 0xF, 2u);
  EXPECT_EQ(route >> 8 & 0xF, 2u);
  EXPECT_EQ(route >> 16 & 0xF, 5u);
  EXPECT_EQ(route >> 28, 0u);
  EXPECT_EQ(c.p()->niostream[0], 0x22);
  EXPECT_EQ(c.p()->niohalf[0], 0x0112);               // instance 2, channel 1, one stream, module 0
  EXPECT_EQ(c.nio->block(0, 1, 2, 16), 0x010101EFu);  // 239.1.1.1
  EXPECT_EQ(c.nio->block(0, 1, 2, 17), 0x88138813u);  // 5000 both ways
  EXPECT_EQ(c.nio->block(0, 1, 2, 8) >> 16, 0x0001u); // 01:00:5E:01:01:01
  EXPECT_EQ(c.nio->block(0, 1, 2, 9), 0x0101015Eu);
  EXPECT_EQ(c.nio->block(0, 1, 0, 0) & 1u, 1u); // the channel's control word
  EXPECT_TRUE(c.nio->nodes[0].commands.empty()) << out;
  EXPECT_EQ(out.find("ARP"), std::string::npos) << out;
}

// Streams the engine cannot run are refused with a message, the set-up
// fails and nothing is written to any control block.
TEST(QsfpSetup, StreamsOutsideTheEngineAreRefused) {
  struct Case {
    const char* items;
    const char* message;
  } cases[] = {
      {"ISFP=9", "Err: QSFP port=9 is not one of the card's ports 1-8"},
      {"NIOA1=1.5/239.1.1.1", "Err: QSFP stream instance=5 on isfp=1 is not 1-4"},
      {"MUXGBE=3", "Err: MUXGBE=3 must be 1, 2 or 4"},
      {"ISFP=8,MUXGBE=2", "Err: MUXGBE=2 from isfp=8 passes the module's 8 channels"},
      {"NIOC=17", "Err: NIOC=17 is more than 16 streams"},
  };
  for (const Case& k : cases) {
    QsfpCard c(std::string("NIO=VRT,IPADDR1=10.1.1.5,") + k.items);
    ASSERT_TRUE(c.handle) << k.items;
    c.nio->writes.clear();
    std::string out;
    {
      Capture cap;
      EXPECT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, kTransmit), -1);
      out = cap.text();
    }
    EXPECT_NE(out.find(k.message), std::string::npos) << k.items << "\n" << out;
    EXPECT_TRUE(c.writes(0x500000, 0x510000).empty()) << k.items;
  }
}

// A card whose engine has no QSFP ports (NIOP=0) routes no channel to it:
// the set-up of either direction reaches no engine register, says nothing
// and is no failure; starting the channel then has nothing to start.
TEST(QsfpSetup, CardWithoutPortsLeavesTheEngineAlone) {
  for (const int dir : {1, -1}) {
    QsfpCard c("NIO=VRT,NIOP=0,IPADDR1=10.1.1.5");
    ASSERT_TRUE(c.handle);
    ASSERT_EQ(c.p()->niop, 0);
    c.nio->writes.clear();
    std::string out;
    {
      Capture cap;
      EXPECT_EQ(qub_setup_qsfp(c.p(), 1, dir, 16, 1000000, dir > 0 ? kTransmit : 0), 0) << dir;
      EXPECT_EQ(qub_enable_qsfp(c.p(), 1, 1), 0) << dir;
      out = cap.text();
    }
    EXPECT_EQ(out, "") << dir;
    EXPECT_TRUE(c.nio->writes.empty()) << dir;
    EXPECT_TRUE(c.nio->nodes[0].commands.empty()) << dir;
    EXPECT_EQ(c.p()->nioroute[0], 0u) << dir;
  }
}

// The stream of a port the card does not decimate (the test ramp, an
// internal or an external port, whose set-up takes no decimation) carries
// the port's own samples, at its rate whatever its Dec: 8-bit real samples
// at 10 MHz in 1024-byte packets are 102,400,000 ps a packet at Dec 1 and
// at Dec 4 alike. (Before, the stream was set up at the rate over Dec:
// 409,600,000 ps at Dec 4.)
TEST(QsfpSetup, PortTheCardDoesNotDecimateStreamsAtItsOwnRate) {
  const int types[] = {qor::hw::PT_RAMP, qor::hw::PT_INTERNAL, qor::hw::PT_EXTERNAL};
  for (const int type : types) {
    for (const int dec : {1, 4}) {
      SCOPED_TRACE("type " + std::to_string(type) + " dec " + std::to_string(dec));
      QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,ISFP=1"); // out of port 1 whatever the channel
      ASSERT_TRUE(c.handle);
      std::string out;
      int chan = 0;
      {
        Capture cap;
        chan = qub_ioport(c.p(), type, 1, -1, -1, 8, 10000000, 0.0, dec, 0, 0);
        out = cap.text();
      }
      ASSERT_GE(chan, 1) << out;
      EXPECT_EQ(c.p()->dmac[chan - 1][qor::hw::Dec], dec);
      EXPECT_EQ(c.p()->qsfpcb, 102400000u) << out;
    }
  }
}

// Four SDDS channels behind a UDP template: the channel field lies past
// the nibble addresses (header word 13 = block word 32), the block is not
// built and the set-up fails with the messages; without an own address
// (no template, the field at block word 21) the same stream is set up.
TEST(QsfpSetup, UnbuildableControlBlockFailsTheSetUp) {
  for (const bool own : {true, false}) {
    QsfpCard c(std::string("NIO=SDDS,NCPS=4,NIOA1=239.1.1.1") + (own ? ",IPADDR1=10.1.1.5" : ""));
    ASSERT_TRUE(c.handle);
    c.nio->writes.clear();
    std::string out;
    {
      Capture cap;
      EXPECT_EQ(qub_setup_qsfp(c.p(), 1, 1, 16, 1000000, kTransmit), own ? -1 : 0) << out;
      out = cap.text();
    }
    EXPECT_EQ(out.find("Err: QSFP control block of isfp=1 not built - stream not set up.\n") != std::string::npos,
              own)
        << out;
    EXPECT_EQ(c.writes(0x500000, 0x508000).empty(), own) << out;
  }
}

// A receive set-up writes the port's receive registers and loads its IGMP
// frame; enabling the channel joins the group and arms the port with the
// packet type, stopping it leaves and clears it.
TEST(QsfpEnable, ReceiveStreamJoinsAndLeaves) {
  QsfpCard c("NIO=VRT,IPADDR1=10.1.1.5,IPCONN1=239.1.2.3:5000");
  ASSERT_TRUE(c.handle);
  Capture quiet;
  EXPECT_EQ(qub_setup_qsfp(c.p(), 1, -1, 16, 1000000, 0), 0);
  EXPECT_EQ(c.nio->reg(0, 0x508106), 0x0A010105u);
  EXPECT_EQ(c.nio->reg(0, 0x50810A), 0xEF010203u);
  EXPECT_EQ(c.nio->reg(0, 0x508102 + 60), 0x104D77u);
  EXPECT_EQ(qub_enable_qsfp(c.p(), 1, 1), 0);
  EXPECT_EQ(c.nio->reg(0, 0x508102), 5u);
  EXPECT_GT(c.p()->qsfparmed, 0.0);
  EXPECT_EQ(qub_enable_qsfp(c.p(), 1, 0), 0);
  EXPECT_EQ(c.nio->reg(0, 0x508102), 0u);
  EXPECT_EQ(c.p()->qsfparmed, 0.0);
  EXPECT_EQ(c.nio->nodes[0].commands, (std::vector<uint32_t>{0x5A710000u, 0x5A720000u}));
  EXPECT_EQ(c.nio->wire.frames.size(), 2u);
}

} // namespace

namespace {

// QORSIM names the design of a QUB8 card and its QSFP port count.
TEST(QsfpOpen, SimulationSettingNamesTheDesign) {
  std::vector<std::pair<int, qor::sim::CardDesc>> cards;
  ASSERT_TRUE(qor::sim::Platform::parse("0:QUB8@qub8qsfp,1:qub8.1@QUB8MODS/4+KOLVAR", cards));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(std::string(cards[0].second.design.data(), 8), "qub8qsfp");
  EXPECT_EQ(cards[0].second.niop, 8);
  EXPECT_EQ(std::string(cards[1].second.design.data(), 8), "qub8mods");
  EXPECT_EQ(cards[1].second.niop, 4);
  EXPECT_EQ(cards[1].second.revision, 1);
  for (const char* bad : {"0:QUB5@qub8q", "0:QUB8@", "0:QUB8@ninechars", "0:QUB8@qub8q/17", "0:QUB8@qub8q/x"})
    EXPECT_FALSE(qor::sim::Platform::parse(bad, cards)) << bad;
  ASSERT_TRUE(qor::sim::Platform::parse("0:QUB8", cards));
  EXPECT_EQ(cards[0].second.niop, -1);
}

} // namespace
