// The port dispatcher, stream ports, link ports and the port clock on
// simulated cards of series 1-3, series 4 and series 5.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "datapath/port_fixture.h"
#include "platform/sim/ports.h"
#include "support/capture.h"

using qor::datapath::test::PortCard;
namespace blk = qor::datapath::blk;
using Cmd = std::array<uint32_t, 4>;

namespace {

class PortSetUp : public testing::TestWithParam<int> {
protected:
  int ioport(int ptype, int pindex, int dmac, int dir, int bits, int rate, double fcny, int dec, int gain, int flags,
             std::string* out = nullptr) {
    qor::test::Capture out_cap;
    int r = qub_ioport(&card->h, ptype, pindex, dmac, dir, bits, rate, fcny, dec, gain, flags);
    std::string text = out_cap.text();
    if (out) *out = text;
    return r;
  }
  // Replaces the card with one of this kind opened with the items, whose
  // memory holds the IOC load signature sig (nullptr: none).
  PortCard& reopen(const std::string& items, const char* sig = nullptr) {
    qor::sim::CardDesc d = simtest::data_path_card(GetParam(), 33);
    other = std::make_unique<PortCard>(sig ? qor::test::with_ioc_sig(d, sig) : d, items);
    card = other.get();
    return *card;
  }
  PortCard c{GetParam()};
  std::unique_ptr<PortCard> other;
  PortCard* card = &c; // the card ioport() sets up
};

TEST_P(PortSetUp, ExternalPortFillsItsChannel) {
  EXPECT_EQ(ioport(6, 2, 5, 1, 16, 1000000, 0.25, 4, 3, 0x40), 34);
  const int32_t* b = c.blk(34);
  EXPECT_EQ(b[blk::Feed], 5);
  EXPECT_EQ(b[blk::Type], 6);
  EXPECT_EQ(b[blk::Port], 2);
  EXPECT_EQ(b[blk::Bits], 16);
  EXPECT_EQ(b[blk::Rate], 1000000);
  EXPECT_EQ(b[blk::Dec], 4);
  EXPECT_EQ(b[blk::Gain], 3);
  EXPECT_EQ(uint32_t(b[blk::Fcyn]), 0x20000000u);
  EXPECT_EQ(b[blk::Flags], 0x40);
  EXPECT_EQ(b[blk::Reg] | b[blk::Enb] | b[blk::Enbx] | b[blk::Mcfg], 0);
  // No clock source and no clock options: nothing was sent to the card.
  EXPECT_TRUE(c.commands().empty());
}

TEST_P(PortSetUp, InternalPortAndTheHandlesOwnPort) {
  PortCard& c = reopen("IOM=TEST,PORT=INTERNAL7");
  ASSERT_EQ(c.h.ptype, 5);
  ASSERT_EQ(c.h.pindex, 7);
  EXPECT_EQ(ioport(-1, -1, 9, -1, -16, 2000000, -0.5, 1, 0, 0), 39);
  EXPECT_EQ(c.blk(39)[blk::Feed], 9);
  EXPECT_EQ(c.blk(39)[blk::Type], 5);
  EXPECT_EQ(c.blk(39)[blk::Port], 7);
  EXPECT_EQ(c.blk(39)[blk::Bits], -16);
  EXPECT_EQ(uint32_t(c.blk(39)[blk::Fcyn]), 0xC0000000u);
}

TEST_P(PortSetUp, ExternalPortBeyondTheCardsChannelsIsRefused) {
  std::string out;
  const int last = c.h.isY5 ? 76 : 48;
  EXPECT_EQ(ioport(6, last - 32 + 1, 5, 1, 16, 1000000, 0, 1, 0, 0, &out), -1);
  EXPECT_NE(out.find("out of range"), std::string::npos);
  EXPECT_EQ(ioport(6, last - 32, 5, 1, 16, 1000000, 0, 1, 0, 0), last);
}

TEST_P(PortSetUp, UnsupportedPortTypes) {
  for (int type : {11, 10, -2, 99}) {
    std::string out;
    EXPECT_EQ(ioport(type, 1, -1, -1, 16, 1000000, 0, 1, 0, 0, &out), -1);
    EXPECT_EQ(out, "Unsupported port type identifier: " + std::to_string(type) + " \n");
  }
  EXPECT_TRUE(c.commands().empty());
}

TEST_P(PortSetUp, TestRampPortUsesChannelOne) {
  std::string out;
  EXPECT_EQ(ioport(0, 0, -1, -1, 16, 1000000, 0, 1, 0, 0, &out), 1);
  EXPECT_EQ(out.rfind("Writing test ramp for acquisition/playback \n", 0), 0u);
  EXPECT_TRUE(c.h.flags & QUBF_TEST);
  EXPECT_EQ(c.blk(1)[blk::Type], 0);
  EXPECT_EQ(c.blk(1)[blk::Rate], 1000000);
  EXPECT_EQ(c.blk(1)[blk::Bits], 16);
  // The ramp is in card memory from base | 0x7A00: word k holds k for even
  // k and -k for odd k.
  const uint32_t base = c.h.cbase | 0x7A00u;
  EXPECT_EQ(c.card->mem(base), 0u);
  EXPECT_EQ(c.card->mem(base + 1), 0xFFFFFFFFu);
  EXPECT_EQ(c.card->mem(base + 2), 2u);
  EXPECT_EQ(c.card->mem(base + 1023), uint32_t(-1023));
}

TEST_P(PortSetUp, ClockControlRegister) {
  // The clock items of the open and the source and options they give.
  struct Case {
    const char* config;
    int muxclk, clkopts, dir, flags;
    bool written;
    uint32_t gmcr;
  } cases[] = {
      {"MUXCLK=A,XSOE", 3, 0x10, -1, 0, true, 0x12}, // source A: 3 - 1
      {"MUXCLK=P", 6, 0x00, -1, 0, true, 0x05},      // source P
      {"MUXCLK=N", 0, 0x00, 1, 0, true, 0x00},       // source N
      {"XSAC", 255, 0x20, 1, 0, true, 0x20},         // unset source, an output: I
      {"XSAC", 255, 0x20, -1, 0, true, 0x20},        // unset source, an input: N
      {"XSTP", 255, 0x00, 1, 0, true, 0x40},
      {"", 255, 0x00, 1, 0, false, 0},
      {"MUXCLK=A,XSOE", 3, 0x10, -1, 0x1000000, false, 0}, // plan only
      {"MUXCLK=A,XSOE", 3, 0x10, -1, 0x200, false, 0},     // re-initialise only
  };
  for (const Case& k : cases) {
    PortCard& c = reopen(std::string("IOM=TEST,") + k.config);
    ASSERT_EQ(c.h.muxclk, k.muxclk) << k.config;
    ASSERT_EQ(c.h.clkopts, k.clkopts) << k.config;
    c.set_config(k.config); // the card's fixture leaves an empty string: the set-up reads the items again
    c.sim.clear_trace();
    EXPECT_EQ(ioport(5, 1, 0, k.dir, 16, 1000000, 0, 1, 0, k.flags), 33);
    auto w = c.commands(14);
    if (k.written) {
      ASSERT_EQ(w.size(), 1u) << k.muxclk << " " << k.clkopts;
      EXPECT_EQ(w[0], (Cmd{14, 48, k.gmcr, 1})) << k.muxclk << " " << k.clkopts;
    } else {
      EXPECT_TRUE(w.empty()) << k.muxclk << " " << k.clkopts << " " << k.flags;
    }
  }
}

TEST_P(PortSetUp, FailedSetUpRunsNoClockOrNetworkStep) {
  PortCard& c = reopen("IOM=TEST,MUXCLK=A,XSOE,NIO=ETH", "IINN"); // both IOC sides inputs
  ASSERT_EQ(c.h.muxclk, 3);
  ASSERT_EQ(c.h.clkopts, 0x10);
  ASSERT_EQ(c.h.nio, 1);
  // The module port fails on a module class it has no set-up for (so do a
  // series-5 core port, through its module port, and a tuner-bank port); a
  // core port of an older card and a multi-core port without processor
  // modules are refused, and so is a tuner port beyond the card's tuners.
  struct Case {
    int type;
    const char* setup; // named by the set-up's refusal
  } cases[] = {{3, "Unsupported MODULE type"},
               {4, "out of range"},
               {7, c.h.isY5 ? "Unsupported MODULE type" : "Core Port=1 (PM0CORE1) not supported on this card"},
               {8, "MultiCore Port=1 (PM1MCORE1) not supported on this card"},
               {9, "Unsupported MODULE type"}};
  // A class no module has, so none of its names opens it: written in.
  c.h.mtype[0] = -99;
  for (const Case& k : cases) {
    std::string out;
    c.sim.clear_trace();
    EXPECT_EQ(ioport(k.type, 1, -1, -1, 16, 1000000, 0, 1, 0, 0, &out), -1) << k.type;
    EXPECT_TRUE(c.commands(14).empty()) << k.type;
    EXPECT_EQ(out.find("qub_setup_qsfp"), std::string::npos) << k.type;
    EXPECT_NE(out.find(k.setup), std::string::npos) << out;
  }
}

TEST_P(PortSetUp, NetworkEngineTakesOtherPorts) {
  reopen("IOM=TEST,NIO=ETH");
  ASSERT_EQ(card->h.nio, 1);
  std::string out;
  EXPECT_EQ(ioport(5, 1, 0, -1, 16, 1000000, 0, 1, 0, 0, &out), 33);
  // The card has no QSFP ports: its engine routes no channel, so the
  // set-up leaves it alone and the port is set up without a word of it.
  EXPECT_EQ(out.find("QSFP"), std::string::npos) << out;
}

TEST_P(PortSetUp, A2DSite1WithIrigTimeCodeSetsSide1Bits) {
  // Source A on an A2D in site 1: bit 7 as well.
  PortCard& c = reopen("IOM1=A2D0,IOM2=TEST,MUXCLK=A");
  ASSERT_EQ(c.h.mtype[0], -3);
  ASSERT_EQ(c.h.muxclk, 3);
  ASSERT_EQ(qub_setkeyl(&c.h, 0, KEY_TCMODE, 6), 1);
  ASSERT_EQ(c.h.tcmode, 6);
  c.card->set_mem(c.h.cbase | 0x7FFD, 0x1);
  c.sim.clear_trace();
  EXPECT_EQ(ioport(5, 2, 0, -1, 16, 1000000, 0, 1, 0, 0), 34);
  auto applied = c.commands(7);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0], (Cmd{7, 1, 0x61, 0}));
  EXPECT_EQ(applied[1], (Cmd{7, 1, 0xE1, 0}));
  EXPECT_EQ(c.card->mem(c.h.cbase | 0x7FFD), 0xE1u);
}

TEST_P(PortSetUp, MuxclkXAboveItsLimit) {
  PortCard& c = reopen("IOM=TEST,MUXCLK=X");
  ASSERT_EQ(c.h.muxclk, 5);
  std::string out;
  int r = ioport(5, 1, 0, 1, 16, 80000000, 0, 1, 0, 0, &out);
  if (c.h.isY5) {
    EXPECT_EQ(r, 33);
  } else {
    EXPECT_EQ(r, -1);
    EXPECT_NE(out.find(std::string("MUXCLK=X is not supported above 75MHz on ") + getCardName(c.h.type) + " card\n"),
              std::string::npos);
  }
}

// ---- stream ports -------------------------------------------------------------

TEST_P(PortSetUp, StreamPortOfANetworkCard) {
  // The network-card index is written in: an open with NIC opens the
  // network device (card type 13) instead of this series' card, whose
  // channel numbering is tried here.
  c.h.nic = 0;
  const int chan = 3 + (c.h.isY5 ? 68 : 40);
  EXPECT_EQ(ioport(1, 3, -1, -1, 16, 1000000, 0, 1, 0, 0x10), chan);
  const int32_t* b = c.blk(chan);
  EXPECT_EQ(b[blk::Dir], -1);
  EXPECT_EQ(b[blk::Port], 3);
  EXPECT_EQ(b[blk::Type], 1);
  EXPECT_EQ(b[blk::Flags], 0x10);
  EXPECT_EQ(b[blk::Mcfg], 0);
  EXPECT_TRUE(c.commands().empty());
}

TEST_P(PortSetUp, StreamPortOfRawReceiveStreams) {
  // The open gives platform kind 5 only to a family-8 card by its main
  // FPGA's design name; the raw receive streams are tried here on every card
  // kind, so the kind is written in.
  c.h.plat = 5;
  c.set_config("RXUSRIPADDR=10.1.2.3,RXUDPDATA=1");
  const int chan = 3 + (c.h.isY5 ? 68 : 40);
  EXPECT_EQ(ioport(1, 3, -1, -1, 16, 1000000, 0, 1, 0, 0), chan);
  const int32_t* b = c.blk(chan);
  EXPECT_EQ(b[blk::Mcfg], 0x18000001);
  EXPECT_EQ(b[blk::Master], 9);
  EXPECT_EQ(b[blk::Reg], 0x400000);
  const int32_t* s = c.blk(9);
  EXPECT_EQ(s[blk::Type], 8);
  EXPECT_EQ(s[blk::Master], -1);
  EXPECT_EQ(s[blk::Feed], 1);
  EXPECT_EQ(s[blk::Port], 1);
  EXPECT_EQ(s[blk::Dec], 1);
  EXPECT_EQ(s[blk::Enb], 0x400000);
  EXPECT_EQ(s[blk::Reg], 0x400000);
  // The companion's status first, then the receive filter in this order.
  const uint32_t t = 0x40000000, j = t | 3u << 20;
  std::vector<Cmd> want = {
      {12, 9, 0, 0},
      {8, t, 0, 4},
      {8, t | 0x900000, 0x55, 4},
      {8, j, 1, 4},
      {8, j | 4, 98, 4},
      {8, j | 8, 0, 4},
      {8, j | 0xC, 0, 4},
      {8, j | 0x14, 17, 4},
      {8, j | 0x18, 0x0302010A, 4},
      {8, j | 0x1C, 0xFFF0000, 4},
      {8, j, 0, 4},
      {8, t, 2u << 8 | 1u << 12 | 1, 4},
  };
  std::vector<Cmd> got;
  for (const Cmd& k : c.commands())
    if (k[0] == 12 || k[0] == 8) got.push_back(k);
  EXPECT_EQ(got, want);
  // The companion's staging was planned and the companion queued; its Csize is set.
  EXPECT_EQ(qub_dmaqueue(&c.h, 9, 0), 1);
  EXPECT_GT(s[blk::Csize], 0);
}

TEST_P(PortSetUp, RawStreamBesideABusyOnePlansOnly) {
  c.h.plat = 5;                                            // as in StreamPortOfRawReceiveStreams
  c.card->set_mem(qor::sim::kChannelStatus + 9, 1u << 17); // the stream of ports 3-4 is busy
  const int chan = 1 + (c.h.isY5 ? 68 : 40);
  EXPECT_EQ(ioport(1, 1, -1, -1, 16, 1000000, 0, 1, 0, 0), chan);
  EXPECT_GT(c.blk(9)[blk::Csize], 0);     // planned
  EXPECT_EQ(qub_dmaqueue(&c.h, 9, 0), 0); // not queued
  EXPECT_EQ(c.commands(8).size(), 11u);
}

TEST_P(PortSetUp, BusyRawStreamIsRefused) {
  c.h.plat = 5;                                             // as in StreamPortOfRawReceiveStreams
  c.card->set_mem(qor::sim::kChannelStatus + 10, 1u << 16); // stream of ports 1-2 busy on side 2
  std::string out;
  EXPECT_EQ(ioport(1, 2, -1, -1, 16, 1000000, 0, 1, 0, 0, &out), 0);
  EXPECT_NE(out.find("Stream 2 already in use\n"), std::string::npos);
  EXPECT_EQ(c.commands(), (std::vector<Cmd>{{12, 10, 0, 0}}));
}

TEST_P(PortSetUp, OlderStreamSetUp) {
  EXPECT_EQ(qub_sport_(&c.h, 3, 0, -1, 16, 16, 1000000, 0x4), 15);
  EXPECT_EQ(c.blk(15)[blk::Mcfg], 0x18000001);
  EXPECT_EQ(c.blk(15)[blk::Port], 3);
  EXPECT_EQ(c.blk(15)[blk::Dir], -1);
  EXPECT_EQ(c.blk(15)[blk::Flags], 4);
  EXPECT_EQ(qub_sport_(&c.h, 4, 0, 1, 16, 16, 1000000, 0), 16);
  EXPECT_EQ(c.blk(16)[blk::Mcfg], 0x28000001);
  EXPECT_EQ(qub_sport_(&c.h, 4, 0, 1, 16, 16, 1000000, 0x200), 0);
}

// A port set up and then given a host ring: the card holds the block with
// the port's words.
TEST_P(PortSetUp, RampAndStreamPortsReachTheCard) {
  c.h.nic = 0; // as in StreamPortOfANetworkCard
  const int stream = 1 + (c.h.isY5 ? 68 : 40);
  struct Case {
    int ptype, pindex, chan;
  } cases[] = {{0, 0, 1}, {1, 1, stream}};
  for (const Case& k : cases) {
    ASSERT_EQ(ioport(k.ptype, k.pindex, -1, -1, 16, 2500000, 0.125, 2, 1, 0), k.chan);
    std::vector<uint8_t> ring(0x10000);
    MAPSTRUCT m{};
    m.paddr = 0x12340000;
    m.bytes = ring.size();
    m.vaddr = ring.data();
    qor::test::Capture out_cap;
    int r = qub_dmasetup(&c.h, k.chan, -1, &m, 0, 0);
    std::string out = out_cap.text();
    EXPECT_GE(r, 1) << out;
    const uint32_t at = qor::device::blockAddress(c.h, k.chan);
    ASSERT_NE(at, 0u);
    const int32_t* b = c.blk(k.chan);
    EXPECT_EQ(b[blk::Type], k.ptype);
    EXPECT_EQ(b[blk::Rate], 2500000);
    EXPECT_EQ(uint32_t(b[blk::Fcyn]), 0x10000000u);
    for (int w : {int(blk::Type), int(blk::Port), int(blk::Bits), int(blk::Dec), int(blk::Rate), int(blk::Gain),
                  int(blk::Fcyn), int(blk::Dir), int(blk::Mcfg)})
      EXPECT_EQ(int32_t(c.card->mem(at + uint32_t(w))), b[w]) << qor::datapath::kBlockLabels[size_t(w)];
    EXPECT_EQ(qub_dmaqueue(&c.h, k.chan, 0), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Series, PortSetUp, testing::ValuesIn(qor::datapath::test::kCardTypes),
                         qor::datapath::test::series_name);

// ---- link ports ---------------------------------------------------------------

TEST(LinkPorts, Series13InputAndOutput) {
  PortCard c(3);
  EXPECT_EQ(qub_lport(&c.h, 2, -1, -1, 32, 0), 4);
  const int32_t* b = c.blk(4);
  EXPECT_EQ(b[blk::Reg], 198);
  EXPECT_EQ(b[blk::Enb], 0x30);
  EXPECT_EQ(b[blk::Enbx], 0x30);
  EXPECT_EQ(b[blk::Mcfg], 0x21000000);
  EXPECT_EQ(c.commands(), (std::vector<Cmd>{{3, 198, 0, 0xF0}, {3, 199, 0, 1u << 13}, {3, 198, 0, 0xF0 | 1u << 25}}));

  c.sim.clear_trace();
  EXPECT_EQ(qub_lport(&c.h, 5, -1, 1, 48, 0), 7); // channel 7: external-memory mode
  b = c.blk(7);
  EXPECT_EQ(b[blk::Enb], 7 << 16);
  EXPECT_EQ(b[blk::Mcfg], 0x14000000);
  EXPECT_EQ(c.commands(),
            (std::vector<Cmd>{
                {3, 198, 0, 0xF0000}, {3, 199, 0, 1u << 16}, {3, 198, 8u << 16 | 1u << 28, 0xF0000 | 1u << 28}}));
}

TEST(LinkPorts, Series13DoubleLinkClock) {
  PortCard c(3);
  c.card->set_mem(0x10000002, 1u << 29);
  EXPECT_EQ(qub_ioport(&c.h, 2, 1, -1, 1, 16, 20000000, 0, 1, 0, 0), 2);
  EXPECT_EQ(c.commands(3)[1], (Cmd{3, 0x10000002, 0, 0}));
  EXPECT_EQ(c.commands(3)[2], (Cmd{3, 199, 1u << 12, 1u << 12}));

  c.card->set_mem(0x10000002, 0);
  c.sim.clear_trace();
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_ioport(&c.h, 2, 1, -1, 1, 16, 20000000, 0, 1, 0, 0), 2);
  EXPECT_NE(out_cap.text().find("ADSP rev 0 does not support 2x link clock output\n"), std::string::npos);
  EXPECT_EQ(c.commands(3)[2], (Cmd{3, 199, 0, 1u << 12}));
}

TEST(LinkPorts, LinkSetUpEndsBeforeTheClock) {
  PortCard c(3, "IOM=TEST,MUXCLK=A,XSOE");
  ASSERT_EQ(c.h.muxclk, 3);
  ASSERT_EQ(c.h.clkopts, 0x10);
  EXPECT_EQ(qub_ioport(&c.h, 2, 3, -1, -1, 16, 1000000, 0.5, 2, 0, 0), 5);
  EXPECT_TRUE(c.commands(14).empty());
  EXPECT_EQ(c.blk(5)[blk::Type], 2);
  EXPECT_EQ(c.blk(5)[blk::Port], 3);
  EXPECT_EQ(c.blk(5)[blk::Dec], 2);
}

TEST(LinkPorts, Series4) {
  PortCard c(4);
  EXPECT_EQ(qub_lport(&c.h, 5, -1, 1, 48, 0), 9);
  EXPECT_EQ(c.blk(9)[blk::Reg], 205);
  EXPECT_EQ(c.blk(9)[blk::Enb], 3 << 10);
  EXPECT_EQ(c.blk(9)[blk::Mcfg], 0x14000000);
  EXPECT_EQ(c.commands(), (std::vector<Cmd>{{3, 205, 0, 1023u << 10}, {3, 205, 0x2B8u << 10, 1023u << 10}}));

  c.set_config("MEM=EXT");
  c.sim.clear_trace();
  EXPECT_EQ(qub_lport(&c.h, 1, 0, -1, 32, 0), 5); // dmac 0: no enable, control value 1
  EXPECT_EQ(c.blk(5)[blk::Reg], 0);
  EXPECT_EQ(c.blk(5)[blk::Enb], 0);
  EXPECT_EQ(c.commands(), (std::vector<Cmd>{{3, 204, 0, 1023u}, {3, 204, 0x221u, 1023u}}));

  qor::test::Capture out_cap;
  EXPECT_EQ(qub_lport(&c.h, 7, -1, 1, 32, 0), -1);
  EXPECT_EQ(out_cap.text(), "Err: LPORT number=7 out of range [1-6]\n");
}

TEST(LinkPorts, PlanOnlyAndReinitialise) {
  PortCard c(4);
  EXPECT_EQ(qub_lport(&c.h, 2, -1, 1, 32, 0x1000000), 6);
  EXPECT_TRUE(c.commands().empty());
  EXPECT_EQ(qub_lport(&c.h, 2, -1, 1, 32, 0x200), 6);
  EXPECT_EQ(c.commands(), (std::vector<Cmd>{{3, 204, 0, 1023u << 10}}));
}

TEST(LinkPorts, Series5Rows) {
  PortCard c(5);
  struct Case {
    int port, dir;
    int32_t feed;
    int chan;
    int32_t enb, reg, mcfg;
  } cases[] = {
      {3, -1, 0, 3, 0x100010, 0x100000, 0x2000000},
      // A feed word on the main FPGA: the route (none for routing code 0) becomes the enable word.
      {3, -1, 0x30000, 3, 0, 0x100000, 0x2000000},
      {3, -1, 0x30001, 3, 0x100020, 0x100000, 0x2000000}, // L = (2 ^ 3) & 1; on PM 1 the set-up keeps Enb
      {1, 1, 0, 1, 0x4000000, 4, 0x1000000},
      {6, 1, 0, 6, int32_t(0x80000800u), 0x800000, 0},
      // A feed port: the row of port 10, less the module-site bits of an output not going to a site.
      {6, 1, 0x301, 6, 0x20000000, 0x200000, 0},
      {12, -1, 0, 12, 0x808000, 0x800000, 0},
  };
  for (const Case& k : cases) {
    c.blk(k.chan)[blk::Feed] = k.feed;
    qor::test::Capture out_cap;
    EXPECT_EQ(qub_lport(&c.h, k.port, -1, k.dir, 32, 0), k.chan);
    out_cap.text();
    EXPECT_EQ(c.blk(k.chan)[blk::Enb], k.enb) << k.port << " " << k.dir << " " << k.feed;
    EXPECT_EQ(c.blk(k.chan)[blk::Enbx], k.enb);
    EXPECT_EQ(c.blk(k.chan)[blk::Reg], k.reg);
    EXPECT_EQ(c.blk(k.chan)[blk::Mcfg], k.mcfg);
  }
  EXPECT_TRUE(c.commands().empty());
  qor::test::Capture out_cap2;
  EXPECT_EQ(qub_lport(&c.h, 13, -1, 1, 32, 0), -1);
  EXPECT_EQ(out_cap2.text(), "Err: LPORT number=13 out of range [1-12]\n");
}

TEST(LinkPorts, Series5Presamp) {
  PortCard c(5, "IOM=TEST,PRESAMP");
  ASSERT_TRUE(c.h.topts & qor::datapath::kOptPresamp);
  EXPECT_EQ(qub_lport(&c.h, 5, -1, 1, 32, 0), 5);
  EXPECT_EQ(c.blk(5)[blk::Enb], 0x400210); // P of side 1
  EXPECT_EQ(qub_lport(&c.h, 8, -1, -1, 32, 0), 8);
  EXPECT_EQ(c.blk(8)[blk::Enb], 0x800480); // Q of side 2
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_lport(&c.h, 2, -1, 1, 32, 0), -1);
  EXPECT_EQ(out_cap.text(), "Flag PRESAMP not supported for this configuration\n");
}

// ---- series-5 time-code decimation --------------------------------------------

TEST(TimeCodeSides, FollowTheFeedToTheModule) {
  PortCard c(5);
  ASSERT_EQ(qub_setkeyl(&c.h, 0, KEY_TCMODE, 1), 1);
  struct Case {
    int32_t feed;
    int pindex;
    uint8_t sides;
    double dec;
  } cases[] = {
      {0x00020000, 2, 1, 1.0}, // IPORT MODULE site 1
      {0x00030000, 1, 2, 1.0}, // IPORT MODULE site 2
      {0, 2, 2, 1.0},          // no feed: the port's own side
      {0x00040000, 1, 1, 4.0}, // CORE1 on channel 3, which decimates by 4 on side 1
  };
  c.blk(3)[blk::Dec] = 4;
  c.blk(3)[blk::Type] = 7;
  c.blk(3)[blk::Mcfg] = 1 << 28;
  for (const Case& k : cases) {
    qor::test::Capture out_cap;
    int ch = qub_ioport(&c.h, 5, k.pindex, k.feed, -1, 16, 1000000, 0, 1, 0, 0);
    out_cap.text();
    ASSERT_EQ(ch, 32 + k.pindex);
    EXPECT_EQ(c.h.tcsides[ch - 1], k.sides) << std::hex << k.feed;
    EXPECT_DOUBLE_EQ(c.h.tcdec, k.dec) << std::hex << k.feed;
  }
}

// ---- port clock ----------------------------------------------------------------

class PortClock : public testing::TestWithParam<int> {
protected:
  PortCard c{GetParam()};
};

TEST_P(PortClock, ControllerDivider) {
  // The I/O controller clock the open gives: 40 MHz on series 1-4 cards,
  // 200 MHz on series 5. Dividers and rates worked out by hand: the divider
  // register holds n - 1 for a division by n; the range is clock / 4096 up
  // to the clock itself.
  struct Expect {
    int32_t near3mhz;  // 3 MHz asked: 40e6 / 13 or 200e6 / 67
    uint32_t div3mhz;  // 12 or 66
    const char* range; // the refusal of 50 Hz
    uint32_t div4mhz;  // 4 MHz exactly: 40e6 / 10 or 200e6 / 50
  };
  const Expect e =
      c.h.isY5 ? Expect{2985074, 66, "[48828-200000000Hz]", 49} : Expect{3076923, 12, "[9765-40000000Hz]", 9};
  PortCard c(GetParam(), "IOM=TEST,MUXCLK=I"); // the on-board clock: PCLK as well
  ASSERT_EQ(c.h.muxclk, 1);
  ASSERT_TRUE(c.h.flags & QUBF_PCLK);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_timer(&c.h, 1, 3000000), e.near3mhz);
  EXPECT_EQ(out_cap.text(), "Warn: MUXCLK rate Desired=3000000 Actual=" + std::to_string(e.near3mhz) + "\n");
  EXPECT_EQ(c.commands(), (std::vector<Cmd>{{14, 32, e.div3mhz, 2}}));
  EXPECT_EQ(c.h.pclk, uint32_t(e.near3mhz));

  c.sim.clear_trace();
  qor::test::Capture out_cap2;
  EXPECT_EQ(qub_timer(&c.h, 1, 50), -1);
  EXPECT_EQ(out_cap2.text(), std::string("Err: On-Board Clock Freq=50 out of range ") + e.range + "\n");
  EXPECT_TRUE(c.commands().empty());

  EXPECT_EQ(qub_timer(&c.h, 1, 0), 0);
  EXPECT_EQ(qub_timer(&c.h, 0x1000000, 4000000), 4000000); // exact: no warning
  EXPECT_EQ(c.commands().back(), (Cmd{14, 32, e.div4mhz, 2}));
}

TEST_P(PortClock, NoConverterClockIsRefusedNotDividedByZero) {
  PortCard c(GetParam(), "IOM=TEST,MUXCLK=D"); // D: a divider of the converter clock
  ASSERT_EQ(c.h.muxclk, 7);
  // No open gives a converter clock of 0 (CCLK takes positive values only):
  // written in to reach the guard.
  c.h.cclk = 0;
  c.set_config("LBCF=8");
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_timer(&c.h, 2, 4), -1); // 4 / 8 rounds to 0 Hz of a 0 Hz clock
  EXPECT_NE(out_cap.text().find("out of range"), std::string::npos);
  EXPECT_TRUE(c.commands().empty());
}

TEST_P(PortClock, ConverterDividerAndOptions) {
  // The converter clock the open gives: 65 MHz on type 3, 100 MHz on types
  // 4 and 5. Half of it is asked; after BY4 the rate is clock / 8.
  struct Expect {
    uint32_t cclk;
    int32_t asked; // cclk / 2
    int32_t rate;  // cclk / 8
  };
  const Expect e = GetParam() == 3 ? Expect{65000000, 32500000, 8125000} : Expect{100000000, 50000000, 12500000};
  PortCard c(GetParam(), "IOM=TEST,MUXCLK=D");
  ASSERT_EQ(c.h.cclk, e.cclk);
  ASSERT_EQ(c.h.muxclk, 7);
  c.set_config("BY4=1");
  qor::test::Capture out_cap;
  int r = qub_timer(&c.h, 2, e.asked);
  out_cap.text();
  EXPECT_EQ(r, e.rate);
  EXPECT_EQ(c.commands().back(), (Cmd{14, 32, 7, 2}));
  // Without a clock source or PCLK nothing is programmed.
  PortCard none(GetParam());
  ASSERT_EQ(none.h.muxclk, 255);
  none.sim.clear_trace();
  EXPECT_EQ(qub_timer(&none.h, 1, 1000000), 0);
  EXPECT_TRUE(none.commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Series, PortClock, testing::ValuesIn(qor::datapath::test::kCardTypes),
                         qor::datapath::test::series_name);

} // namespace

namespace {

// The handle's own port, as opening the card parses it.
TEST(PortOfAnOpenedCard, HandlesOwnExternalPortAndClock) {
  for (int type : qor::datapath::test::kCardTypes) {
    qor::sim::Platform sim;
    sim.add_card(0, qor::sim::CardDesc::of_type(type));
    auto h = std::make_unique<QUBSTRUCT>();
    qor::test::Capture out_cap;
    int opened = qub_open(h.get(), "DEVNO=0,IOM=NONE,PM=NONE,PORT=EXTERNAL2,MUXCLK=A", nullptr, 0);
    std::string out = out_cap.text();
    ASSERT_EQ(opened, 1) << out;
    EXPECT_EQ(h->ptype, 6);
    EXPECT_EQ(h->pindex, 2);
    sim.clear_trace();
    qor::test::Capture out_cap2;
    EXPECT_EQ(qub_ioport(h.get(), -1, -1, 5, 1, 16, 1000000, 0, 1, 0, 0), 34) << type;
    out_cap2.text();
    EXPECT_EQ(h->dmac[33][blk::Feed], 5);
    std::vector<Cmd> gmcr;
    for (const auto& e : qor::test::commands(sim, 14)) gmcr.push_back({e.cmd[0], e.cmd[1], e.cmd[2], e.cmd[3]});
    EXPECT_EQ(gmcr, (std::vector<Cmd>{{14, 48, 2, 1}})) << type; // source A: 3 - 1
    qor::test::Capture out_cap3;
    qub_close(h.get());
    out_cap3.text();
  }
}

} // namespace
