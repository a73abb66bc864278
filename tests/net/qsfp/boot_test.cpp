// The boot's network step on a card with QSFP ports: the ports reset and
// given their own addresses, the engine code "qornio" loaded into the
// engine's soft processor, then the ports brought up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card/boot_fixture.h"
#include "datapath/dmaaddr.h"
#include "net/qsfp/qsfp.h"
#include "net/qsfp/qsfp_fixture.h"

namespace {

TEST(QsfpBoot, NetworkStepLoadsTheEngineAndBringsThePortsUp) {
  qsfptest::QsfpCard c("IPADDR3=10.1.1.7");
  ASSERT_TRUE(c.handle);
  fwtest::FwRoot root; // after the open, which takes a root of its own
  const std::string name = boottest::BootCard::lower(getCardName(c.p()->type));
  root.write(root.dat("qor" + name + ".prm"), fwtest::prm(boottest::code_bytes(boottest::soft_code(24, 0x40))));
  const std::vector<uint16_t> engine = boottest::soft_code(16, 0x21);
  root.write(root.dat("qornio.prm"), fwtest::prm(boottest::code_bytes(engine)));
  c.nio->writes.clear();
  std::string out;
  int r = 0;
  {
    qor::test::Capture cap;
    r = qub_reset(c.p(), 0);
    out = cap.text();
  }
  EXPECT_EQ(r, 1) << out;
  // The engine's soft processor behind window 0x500 ran the code once.
  std::shared_ptr<qor::sim::MainSoft> soft;
  for (auto& w : c.boot->windowed)
    if (w->window == 0x500) soft = w;
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->runs, 1) << out;
  EXPECT_EQ(soft->code.size(), engine.size());
  // Each of the 8 ports: reset (0x800000, 0), then up (1), in that order;
  // port 3's own address.
  for (uint32_t ch = 0; ch < 8; ++ch) {
    std::vector<uint32_t> seq;
    for (const auto& w : c.nio->writes)
      if (w.node == 0 && w.address == (0x508000u | ch << 12)) seq.push_back(w.value);
    EXPECT_EQ(seq, (std::vector<uint32_t>{0x800000, 0, 1})) << ch;
  }
  EXPECT_EQ(c.nio->reg(0, 0x50A106), 0x0A010107u);
  EXPECT_EQ(c.nio->reg(0, 0x500000), 0u); // no loop-back
}

} // namespace

namespace {

// The card's and the engine's code in the installation root.
void boot_files(const qsfptest::QsfpCard& c, fwtest::FwRoot& root) {
  const std::string name = boottest::BootCard::lower(getCardName(c.p()->type));
  root.write(root.dat("qor" + name + ".prm"), fwtest::prm(boottest::code_bytes(boottest::soft_code(24, 0x40))));
  root.write(root.dat("qornio.prm"), fwtest::prm(boottest::code_bytes(boottest::soft_code(16, 0x21))));
}

// A stream whose control block cannot be built fails the port set-up with
// the messages: SDDS behind a UDP template (own address given) puts its
// channel field at header word 13 = block word 32, past the 32 words the
// engine's nibble addresses reach, so four channels cannot step it.
TEST(QsfpBoot, UnbuildableControlBlockFailsThePortSetUp) {
  qsfptest::QsfpCard c("IOM=TEST,IPORT=NIO,NIO=SDDS,NCPS=4,IPADDR1=10.1.1.5,NIOA1=239.1.1.1");
  ASSERT_TRUE(c.handle);
  fwtest::FwRoot root;
  boot_files(c, root);
  std::string out;
  int chan = 0;
  {
    qor::test::Capture cap;
    ASSERT_EQ(qub_reset(c.p(), 0), 1);
    c.nio->writes.clear();
    chan = qub_ioport(c.p(), qor::datapath::PT_MODULE, 1, -1, 1, 16, 10000000, 0.0, 0, 0, 0);
    out = cap.text();
  }
  EXPECT_EQ(chan, -1) << out;
  EXPECT_NE(out.find("PKT_cblock error: adr="), std::string::npos) << out;
  EXPECT_NE(out.find("Err: QSFP control block of isfp=1 not built - stream not set up.\n"), std::string::npos)
      << out;
  EXPECT_TRUE(c.writes(0x500000, 0x508000).empty()) << "no control block written";
}

uint32_t be(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

// From the boot to the stop: the module port's output routed to the engine
// (the QSFP port configured as the I/O module), the DMA channel set up, and
// the start alone joining the group, arming the packet type and putting the
// start's time stamp in the stream header; packets with the ramp as
// payload; a gain key rewriting the context template and asking for a
// context packet; the stop alone leaving and clearing the registers.
TEST(QsfpBoot, StreamFromBootToStop) {
  qsfptest::QsfpCard c("IOM=TEST,IPORT=NIO,NIO=VRT,VCTX=1,IPADDR1=10.1.1.5,NIOA1=239.1.1.1:7000");
  ASSERT_TRUE(c.handle);
  fwtest::FwRoot root;
  boot_files(c, root);
  qor::test::Capture quiet;
  ASSERT_EQ(qub_reset(c.p(), 0), 1);
  const int chan = qub_ioport(c.p(), qor::datapath::PT_MODULE, 1, -1, 1, 16, 10000000, 0.0, 0, 0, 0);
  ASSERT_EQ(chan, 1);
  EXPECT_EQ(c.p()->nioroute[0], 0x01050001u); // port 1, VRT, one stream, multicast
  const int h = c.p()->vctxh, i = c.p()->vctxi;
  ASSERT_GT(h, 0);
  ASSERT_GT(i, 0);
  MAPSTRUCT map{};
  ASSERT_EQ(qub_mapmem(c.p(), &map, 1 << 20, 1), 1);
  ASSERT_EQ(qub_dmasetup(c.p(), chan, 1, &map, -1, 0), 1);
  // Nothing armed or joined before the start.
  EXPECT_EQ(c.nio->reg(0, 0x508102), 0u);
  EXPECT_TRUE(c.nio->nodes[0].commands.empty());
  c.nio->wire.frames.clear();
  ASSERT_GE(qub_dmafunc(c.p(), chan, -2), 0);
  // The start's time: seconds since 1970 and the fraction's picoseconds.
  const double since = c.p()->starttime - 631152000.0;
  const uint32_t s = uint32_t(since);
  const uint64_t ps = uint64_t(uint32_t((since - double(s)) * 4e9 + 0.5)) * 250u;
  EXPECT_EQ(qor::net::qsfp::swap(c.nio->block(0, 0, 0, h)), s);
  EXPECT_EQ(qor::net::qsfp::swap(c.nio->block(0, 0, 0, h + 1)), uint32_t(ps >> 32));
  EXPECT_EQ(qor::net::qsfp::swap(c.nio->block(0, 0, 0, h + 2)), uint32_t(ps));
  // Started: the join asked of the engine (channel 0) and the packet type
  // armed, the enable time kept.
  EXPECT_EQ(c.nio->nodes[0].commands, (std::vector<uint32_t>{0x5A710000u}));
  EXPECT_EQ(c.nio->reg(0, 0x508102), 5u);
  EXPECT_GT(c.p()->qsfparmed, 0.0);
  c.nio->wire.frames.clear();
  ASSERT_EQ(c.nio->run(0, 0, 3), 3);
  // Payload: the ramp, counting on across packets (behind the 42-byte
  // frame headers and the 7 VITA-49 header words).
  for (size_t k = 0; k < 3; ++k) {
    const auto& f = c.nio->wire.frames[k].bytes;
    ASSERT_GE(f.size(), 42u + 28u + 1024u);
    uint32_t first = 0;
    std::memcpy(&first, &f[42 + 28], 4);
    EXPECT_EQ(first, uint32_t(256 * k)) << k;
    EXPECT_EQ(be(f, 42 + 4), 1u); // stream identifier
  }
  // A gain key: the context template's gain field, and a context packet.
  ASSERT_EQ(qub_setkeyl(c.p(), chan, KEY_RFGAIN, 9), 1);
  EXPECT_EQ(qor::net::qsfp::swap(c.nio->block(0, 0, 0, i + 7)), 9u << 7);
  ASSERT_EQ(c.nio->wire.frames.size(), 4u);
  EXPECT_EQ(be(c.nio->wire.frames[3].bytes, 42 + 40), 9u << 7);
  // Stop: leave, packet type and data flags cleared, the enable time gone.
  c.nio->wire.frames.clear();
  EXPECT_EQ(qub_dmafunc(c.p(), chan, 0), 0);
  EXPECT_EQ(c.nio->reg(0, 0x508102), 0u);
  EXPECT_EQ(c.nio->reg(0, 0x508102 + 16), 0u);
  EXPECT_EQ(c.p()->qsfparmed, 0.0);
  EXPECT_EQ(c.nio->nodes[0].commands, (std::vector<uint32_t>{0x5A710000u, 0x5A720000u}));
  EXPECT_EQ(c.nio->run(0, 0, 1), 0); // nothing more goes out
  qub_mapmem(c.p(), &map, 1 << 20, -1);
}

} // namespace
