// The module port set-up: release of port 0, refused directions and widths,
// loop-back, set-up skipped for a module already set up, the clock delay
// registers of the series-4 and series-5 cards, and the transfer-rate
// checks with the dual link of the older cards.
#include <cstring>
#include <string>
#include <vector>

#include "hw/blocks.h"
#include "iom_fixture.h"

namespace {

using iomtest::ModCard;
using qor::sim::CardDesc;
using qor::test::captured;

// Card command 14 writes to one I/O controller register: their values.
std::vector<uint32_t> ioc_writes(ModCard& m, uint32_t reg) {
  std::vector<uint32_t> v;
  for (const auto& e : m.cmds(14))
    if (e.cmd[1] == reg) v.push_back(e.cmd[2]);
  return v;
}

// sig: the IOC load signature the card's memory holds, which the port set-up
// reads; soc: a series-5 card's SoC load signature, which the open reads
// (none: the card's SoC does not answer and the letters stay unknown);
// items: the modules the card is opened with, which the open records on the
// handle.
struct Port {
  explicit Port(CardDesc d, const char* sig = "IINN", const char* soc = nullptr, const char* items = "IOM=NONE",
                int mode = 0)
      : m(iomtest::with_ioc_sig(d, sig), items, false, false, mode) {
    if (soc) boot = iomtest::reopen_with_soc(m.c, soc, items);
    p = m.p();
  }
  // Marks a site's module set up (card status word bit 0).
  void set_up(int site, uint32_t word = 1) { m.c.card->set_mem(p->cbase | (0x7FFCu + uint32_t(site)), word); }
  void config(std::string text) { ASSERT_TRUE(m.c.handle.set_config(text)); }
  int run(int port, int chan, int dir, int bits, int rate, int gain, int flags, std::string* out = nullptr) {
    int r = 0;
    m.clear();
    std::string text = captured([&] { r = qub_mport(p, port, chan, dir, bits, rate, gain, flags); });
    if (out) *out = text;
    return r;
  }
  ModCard m;
  std::shared_ptr<qor::sim::BootSim> boot;
  QUBSTRUCT* p;
};

TEST(ModulePort, PortZeroReleasesTheChannel) {
  Port t(CardDesc::of_type(6));
  QUBSTRUCT* p = t.p;
  p->dmac[2][qor::hw::Mcfg] = 0x10000001;
  EXPECT_EQ(t.run(0, 3, -1, 16, 0, 0, 0), 0);
  EXPECT_EQ(uint32_t(p->dmac[2][qor::hw::Mcfg]), 0x1000000Du); // bits 2-3 added
  EXPECT_EQ(t.run(0, 3, 1, 16, 0, 0, 0), 0);
  EXPECT_EQ(p->dmac[2][qor::hw::Mcfg], 0);
  // No channel: nothing to release.
  EXPECT_EQ(t.run(0, 0, -1, 16, 0, 0, 0), 0);
}

TEST(ModulePort, ChannelsOutsideTheCardAreRefused) {
  Port t(CardDesc::of_type(4)); // 48 channels
  QUBSTRUCT* p = t.p;
  const int32_t after = p->dmac[48][qor::hw::Mcfg]; // first block past the card's channels
  for (int port : {0, 1}) {
    std::string out;
    EXPECT_EQ(t.run(port, 49, -1, 16, 1000000, 0, 0, &out), -1) << port;
    EXPECT_EQ(out, "Err: DMA channel 49 out of range [1-48] in qub_mport\n") << port;
    EXPECT_EQ(p->dmac[48][qor::hw::Mcfg], after);
    EXPECT_TRUE(t.m.cmds().empty()) << port;
  }
}

TEST(ModulePort, UnhandledCardType) {
  // The open takes a card of type 1 only in test mode.
  Port t(CardDesc::of_type(1), "IINN", nullptr, "IOM=NONE,TEST");
  ASSERT_EQ(t.p->type, 1);
  std::string out;
  EXPECT_EQ(t.run(1, -1, -1, 16, 1000000, 0, 0, &out), -1);
  EXPECT_EQ(out, "Unhandled card type 1 in qub_mport\n");
}

TEST(ModulePort, DirectionAgainstTheModule) {
  // An output on an input module fails; an input on an output module loops
  // back through the link port, keeping the handle's other flag bits.
  std::string out;
  {
    Port a(CardDesc::of_type(6), "IINN", nullptr, "IOM1=A2D9,IOM2=NONE");
    EXPECT_EQ(a.run(1, -1, 1, 16, 1000000, 0, 0, &out), -1);
    EXPECT_EQ(out, "Err: Output not supported on A2Dr9 module\n");
  }
  Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=D2AWG2,IOM2=NONE,TEST,NOBRK,BOOT");
  QUBSTRUCT* p = t.p;
  ASSERT_EQ(p->flags & (QUBF_TEST | QUBF_NOBRK | QUBF_BOOT), QUBF_TEST | QUBF_NOBRK | QUBF_BOOT);
  qub_setkeyl(p, 0, KEY_VERBOSE, QUBV_PROGRESS);
  std::string err;
  int r = 0;
  t.m.clear();
  err = captured([&] { out = captured([&] { r = qub_mport(p, 1, -1, -1, 16, 1000000, 0, 0); }); },
                 qor::test::Stream::Err);
  EXPECT_EQ(r, 1); // series 5, link 1: channel 1
  EXPECT_EQ(p->flags & (QUBF_TEST | QUBF_NOBRK | QUBF_BOOT | 0x80u), QUBF_TEST | QUBF_NOBRK | QUBF_BOOT | 0x80u);
  EXPECT_NE(err.find("Note: Looping back output module=D2AWGr2 stream\n"), std::string::npos) << err;
  EXPECT_TRUE(t.m.cmds(27).empty()); // no module set-up
}

TEST(ModulePort, ModuleAlreadySetUpIsBoundWithoutItsSetUp) {
  // An NF module writes its configuration to module register 0 unless the
  // card status word says the module is set up.
  for (uint32_t status : {0u, 1u}) {
    Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=NFXD0,IOM2=NONE");
    t.set_up(1, status);
    const int r = t.run(1, -1, -1, 16, 100000000, 0, 0);
    EXPECT_EQ(r, 1) << status;
    EXPECT_EQ(t.m.cmds(27).empty(), status == 1) << status;
    EXPECT_EQ(uint32_t(t.p->dmac[0][qor::hw::Mcfg]) & 1u, 1u);
  }
}

TEST(ModulePort, SampleWidths) {
  struct Case {
    int bits;
    uint8_t qdrx;
    int result;
    uint32_t width; // Mcfg bits 8-9
  };
  const Case cases[] = {
      {16, 0, 1, 0},  {32, 0, 1, 0}, {8, 0, 1, 0x100}, {4, 0, 1, 0x300}, {1, 0, 1, 0x200},
      {12, 0, -1, 0}, {12, 1, 1, 0}, {12, 2, -1, 0},   {24, 0, -1, 0},
  };
  for (const auto& c : cases) {
    const std::string items = "IOM1=NFXD0,IOM2=NONE,QDRX=" + std::to_string(c.qdrx);
    Port t(CardDesc::of_type(6), "IINN", nullptr, items.c_str());
    ASSERT_EQ(t.p->qdrx, c.qdrx);
    t.set_up(1);
    std::string out;
    EXPECT_EQ(t.run(1, -1, -1, c.bits, 50000000, 0, 0, &out), c.result) << c.bits << " " << int(c.qdrx);
    if (c.result < 0) {
      EXPECT_EQ(out, "Illegal number of bits=" + std::to_string(c.bits) +
                         " for MODULE=1 with QDRX=" + std::to_string(c.qdrx) + "\n");
    } else {
      EXPECT_EQ(uint32_t(t.p->dmac[0][qor::hw::Mcfg]) & 0x300u, c.width) << c.bits;
    }
  }
}

TEST(ModulePort, Series5DelayRegistersOfSiteLetterS) {
  // A complex input on a type-5 card whose site letter is 'S': register 82
  // takes -1 with the DCM above 75 MHz, else 1 << (CLKDLY - 1) with the
  // default delay of 7.
  struct Case {
    int rate;
    const char* config;
    uint32_t reg82;
  };
  const Case cases[] = {
      {100000000, "", 0xFFFFFFFFu}, {100000000, "DCM=0,", 64},  {60000000, "", 64},
      {60000000, "DCM=0,", 64},     {60000000, "CLKDLY=2,", 2},
  };
  for (const auto& c : cases) {
    Port t(CardDesc::of_type(5), "IINN", "SHHH", "IOM1=E2D,IOM2=NONE"); // a module without a set-up of its own
    t.config(std::string("IOM=NONE,") + c.config);
    std::string out;
    EXPECT_GE(t.run(1, -1, -1, -16, c.rate, 0, 0, &out), 1) << out;
    EXPECT_EQ(ioc_writes(t.m, 82), std::vector<uint32_t>{c.reg82}) << c.rate << " " << c.config;
    EXPECT_EQ(ioc_writes(t.m, 70), std::vector<uint32_t>{1u}) << c.rate << " " << c.config;
  }
}

TEST(ModulePort, Series4ClockDelayRegister) {
  // A CXD input at 50 MHz on a series-4 card: the clock is inverted and
  // register 56 takes the delay code: half period 10 ns minus the base
  // delay (7 with clock B, 3 with clock A or without the query answer).
  struct Case {
    const char* sig;
    const char* items; // the modules and the clock source
    int muxclk;
    uint32_t reg56;
  };
  const Case cases[] = {{"OXXX", "IOM1=CXD,IOM2=NONE,MUXCLK=B", 4, 0x41},
                        {"OXXX", "IOM1=CXD,IOM2=NONE,MUXCLK=A", 3, 0x47},
                        {"IINN", "IOM1=CXD,IOM2=NONE", 255, 0x17}};
  for (const auto& c : cases) {
    Port t(CardDesc::of_type(4), c.sig, nullptr, c.items);
    QUBSTRUCT* p = t.p;
    ASSERT_EQ(p->muxclk, c.muxclk) << c.items;
    t.set_up(1);
    std::string out;
    EXPECT_GE(t.run(1, -1, -1, 16, 50000000, 0, 0, &out), 1) << out;
    EXPECT_EQ(ioc_writes(t.m, 56), std::vector<uint32_t>{c.reg56}) << c.sig << " " << c.muxclk;
    EXPECT_TRUE(uint32_t(p->dmac[4][qor::hw::Mcfg]) & 0x4000u) << c.sig;
  }
}

TEST(ModulePort, Series5RateLimitWarnsAndBinds) {
  Port t(CardDesc::of_type(5), "IINN", nullptr, "IOM1=NFXD0,IOM2=NONE");
  t.set_up(1);
  std::string out;
  EXPECT_EQ(t.run(1, -1, -1, -16, 100000000, 0, 0, &out), 1);
  EXPECT_EQ(out, "WARNING: Xfer rate of 400 Mby/s per channel is > spec of 260 Mby/s. See WIX flag.\n");
  EXPECT_EQ(t.run(1, -1, -1, -16, 50000000, 0, 0, &out), 1);
  EXPECT_EQ(out, "");
}

TEST(ModulePort, Series4DualLink) {
  struct Case {
    int rate;
    int slave; // second channel on the alternate link (link 3: channel 7)
    bool complex_bit;
    std::string out;
    int flags = 0;
  };
  const Case cases[] = {
      {100000000, 7, true, "WARNING: Xfer rate of 200 Mby/s per channel is > spec of 140 Mby/s. See WIX flag.\n"},
      {20000000, 0, false, ""},
      // The WIX flag: 48-bit transfers (no bit 20), three quarters of the doubled limit.
      {100000000, 7, false, "WARNING: Xfer rate of 200 Mby/s per channel is > spec of 105 Mby/s. \n", 0x10000},
  };
  for (const auto& c : cases) {
    Port t(CardDesc::of_type(4), "IINN", nullptr, "IOM1=NFXD0,IOM2=NONE");
    QUBSTRUCT* p = t.p;
    t.set_up(1);
    std::string out;
    EXPECT_EQ(t.run(1, -1, -1, 16, c.rate, 0, c.flags, &out), 5) << c.rate; // link 1: channel 5
    EXPECT_EQ(out, c.out);
    const int32_t* b = p->dmac[4];
    EXPECT_EQ(b[qor::hw::Slave], c.slave) << c.rate;
    EXPECT_EQ((uint32_t(b[qor::hw::Mcfg]) & 0x100000u) != 0, c.complex_bit) << c.rate;
    EXPECT_TRUE(uint32_t(b[qor::hw::Flags]) & 0x8u) << c.rate;
  }
}

} // namespace

namespace {

TEST(ModulePort, CrossSiteInputTakesTheOtherSitesModuleAndRecord) {
  // Site 1: an output module, which would loop an input back; inputs come
  // from site 2.
  Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=D2AWG0,IOM2=E2D,INP=2");
  QUBSTRUCT* p = t.p;
  ASSERT_EQ(p->inp, 2);
  t.set_up(1);
  EXPECT_EQ(t.run(1, -1, -1, 16, 2000000, 5, 0), 1);
  const uint32_t w = uint32_t(p->dmac[0][qor::hw::Mcfg]);
  EXPECT_EQ(w & 0x00800000u, 0x00800000u); // cross-site bit
  EXPECT_EQ(w >> 28, 1u);                  // the port's own site
  EXPECT_EQ(uint32_t(p->dmac[0][qor::hw::Flags]) & 0x80000u, 0x80000u);
  EXPECT_EQ(p->mport[1].rate, 2000000);
  EXPECT_EQ(p->mport[1].gain, 5);
  EXPECT_EQ(p->mport[0].rate, 0);
  EXPECT_EQ(p->flags & 0x80u, 0u); // not looped back
}

TEST(ModulePort, FiberGainGoesToTheServingSidesIocRegister) {
  // NFGAIN=<dB> keeps the gain on the handle and writes 2^(dB/6) as a 1.15
  // factor, at most 0x7FFF, to register 0x17 of the port's side (0x40 + 0x17
  // on side 1, 0x80 + 0x17 on side 2); with INP=2 the inputs of site 1 come
  // from side 2.
  struct Case {
    const char* items;
    int port, db;
    uint32_t reg, word;
  };
  const Case cases[] = {
      {"IOM1=E2D,IOM2=E2D", 1, -6, 0x57, 0x4000},          {"IOM1=E2D,IOM2=E2D", 2, -12, 0x97, 0x2000},
      {"IOM1=E2D,IOM2=E2D", 1, 6, 0x57, 0x7FFF},           {"IOM1=E2D,IOM2=E2D", 2, 0, 0x97, 0x7FFF},
      {"IOM1=D2AWG0,IOM2=E2D,INP=2", 1, -6, 0x97, 0x4000},
  };
  for (const auto& c : cases) {
    Port t(CardDesc::of_type(6), "IINN", nullptr, c.items);
    t.config(std::string(c.items) + ",NFGAIN=" + std::to_string(c.db) + ",");
    std::string out;
    t.run(c.port, -1, -1, 16, 2000000, 0, 0, &out);
    const std::string what = std::string(c.items) + " port " + std::to_string(c.port) + " " + out;
    EXPECT_EQ(ioc_writes(t.m, c.reg), std::vector<uint32_t>{c.word}) << what;
    EXPECT_EQ(int8_t(t.p->nfgain), c.db) << what;
  }
  // Under the detail trace the gain is said as the key says it.
  Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=E2D,IOM2=E2D");
  t.config("IOM1=E2D,IOM2=E2D,NFGAIN=-6,");
  t.p->verbose |= QUBV_DETAIL;
  std::string out;
  t.run(1, -1, -1, 16, 2000000, 0, 0, &out);
  EXPECT_NE(out.find("SetKey NFGAIN on dmac=-1 port=1 to 0xfffffffa\n"), std::string::npos) << out;
}

TEST(ModulePort, BidirectionalModuleTurnsToTheDirectionAsked) {
  for (const char* config : {"IOM=NONE,BIDIR=1,", "IOM=NONE,"}) {
    Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=DXSDDS0,IOM2=NONE"); // SDDS output module
    QUBSTRUCT* p = t.p;
    ASSERT_EQ(p->mtype[0], 14);
    t.set_up(1);
    t.config(config);
    const int r = t.run(1, -1, -1, 16, 1000000, 0, 0);
    if (std::string(config).find("BIDIR") != std::string::npos) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(p->mtype[0], -14);
      // The I/O type string rewritten: card command 1 to the IOC type word.
      EXPECT_FALSE(t.m.cmds(1).empty());
    } else {
      EXPECT_EQ(r, 1); // looped back through the link port
      EXPECT_EQ(p->mtype[0], 14);
      EXPECT_EQ(p->flags & 0x80u, 0x80u);
    }
  }
}

TEST(ModulePort, PortClockChosenWhenUnset) {
  struct Case {
    int type, port, dir;
    const char* sig;
    int muxclk; // afterwards; 255: left unset
  };
  const Case cases[] = {
      {6, 1, 1, "IINN", 5},    // output: the card's clock X
      {6, 1, -1, "IINN", 255}, // input without the query answer: unset
      {6, 1, -1, "OINX", 3},   // input with it: the module's own clock A
      {6, 2, -1, "IOXX", 4},   // site 2: B
      {2, 2, 1, "OOXX", 3},    // type 2 (opened in test mode), site 2 of an "OO" signature: A
      {2, 2, 1, "IOXX", 4},
  };
  for (const auto& c : cases) {
    const std::string module = c.dir > 0 ? "D2E" : "E2D";
    const std::string items = c.port == 1 ? "IOM1=" + module + ",IOM2=NONE" : "IOM1=NONE,IOM2=" + module;
    // Open takes a card of type 2 only in test mode.
    Port t(CardDesc::of_type(c.type, c.type == 2 ? 2 : 0), c.sig, nullptr, items.c_str(), c.type == 2 ? QUBF_TEST : 0);
    QUBSTRUCT* p = t.p;
    ASSERT_EQ(p->type, c.type);
    t.set_up(c.port);
    t.run(c.port, -1, c.dir, 16, 1000000, 0, 0);
    EXPECT_EQ(int(p->muxclk), c.muxclk) << c.type << " " << c.port << " " << c.sig;
  }
}

TEST(ModulePort, InputModuleAskedForOutputOnAnIocOutputSite) {
  Port t(CardDesc::of_type(6), "OINN", nullptr, "IOM1=E2D,IOM2=NONE");
  QUBSTRUCT* p = t.p;
  t.set_up(1);
  std::string out;
  EXPECT_EQ(t.run(1, -1, 1, 16, 1000000, 0, 0, &out), 1);
  EXPECT_EQ(out, "Using IOC output with input module for internal use. Disabling buffers.\n");
  EXPECT_EQ(uint32_t(p->dmac[0][qor::hw::Mcfg]) & 0xF0u, 0x20u);
}

TEST(ModulePort, TestModuleOutputMarksTheHandle) {
  // Query 0x400: the effective class is TEST.
  Port t(CardDesc::of_type(6), "TINN", nullptr, "IOM1=A2D0,IOM2=NONE");
  QUBSTRUCT* p = t.p;
  t.set_up(1);
  EXPECT_EQ(t.run(1, -1, 1, 16, 1000000, 0, 0), 1);
  EXPECT_EQ(p->flags & 0x20u, 0x20u);
  EXPECT_EQ(uint32_t(p->dmac[0][qor::hw::Flags]) & 0x20u, 0x20u);
}

TEST(ModulePort, A2dRevisionsModeAndRange) {
  struct Case {
    int rev, dir, bits, rate;
    uint32_t bits15; // Mcfg bit 15: A2D revision 1
    std::string out;
  };
  const Case cases[] = {
      {1, -1, 16, 50000000, 0x8000, ""},
      {1, -1, 16, 120000000, 0x8000, "Warn: A2Dr1 rate=120MHz out of specified range [1MHz,100MHz]\n"},
      {8, -1, 16, 1000000, 0, "Warn: A2Dr8 rate=1MHz out of specified range [2MHz,125MHz]\n"},
      {3, -1, 16, 70000000, 0, "Warn: A2Dr3 rate=70MHz out of specified range [5MHz,65MHz]\n"},
  };
  for (const auto& c : cases) {
    const std::string items = "IOM1=A2D" + std::to_string(c.rev) + ",IOM2=NONE";
    Port t(CardDesc::of_type(6), "IINN", nullptr, items.c_str());
    QUBSTRUCT* p = t.p;
    ASSERT_EQ(p->mrev[0], c.rev);
    t.set_up(1);
    std::string out;
    EXPECT_EQ(t.run(1, -1, c.dir, c.bits, c.rate, 0, 0, &out), 1) << c.rev;
    EXPECT_EQ(out, c.out) << c.rev;
    const uint32_t w = uint32_t(p->dmac[0][qor::hw::Mcfg]);
    EXPECT_EQ(w & 0xF0u, 0xE0u) << c.rev;
    EXPECT_EQ(w & 0x8000u, c.bits15) << c.rev;
  }
}

TEST(ModulePort, PacketizedSiteDropsClockInversion) {
  Port t(CardDesc::of_type(6), "IINN", "HHHH", "IOM1=E2D,IOM2=NONE");
  QUBSTRUCT* p = t.p;
  t.set_up(1);
  t.config("IOM=NONE,CLKRE=1,");
  std::string out;
  EXPECT_EQ(t.run(1, -1, -1, 16, 1000000, 0, 0x200000, &out), 1);
  EXPECT_EQ(out,
            "Clock inversion not supported with packetized modules\n"
            "TGO function is not supported on IO module type=E2D\n");
  EXPECT_EQ(uint32_t(p->dmac[0][qor::hw::Mcfg]) & 0x4000u, 0u);
}

TEST(ModulePort, WithoutAChannelTheWordGoesToTheCard) {
  Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=E2D,IOM2=NONE");
  QUBSTRUCT* p = t.p;
  t.set_up(1, 1);
  EXPECT_EQ(t.run(1, 0, -1, 16, 1000000, 0, 0), 1);
  const uint32_t w = uint32_t(p->dmac[0][qor::hw::Mcfg]);
  auto start = t.m.cmds(7);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].cmd[1], 1u);
  EXPECT_EQ(start[0].cmd[2], w);
  EXPECT_EQ(t.m.c.card->mem(p->cbase | 0x7FFDu), w);
}

TEST(ModulePort, StartedSiteTakesNoCardCommand7) {
  Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=E2D,IOM2=NONE");
  t.set_up(1, 0xD); // set up, bits 2-3 set
  EXPECT_EQ(t.run(1, -1, -1, 16, 1000000, 0, 0), 1);
  EXPECT_TRUE(t.m.cmds(7).empty());
}

TEST(ModulePort, SequencerOnlyGivesTheStatusWord) {
  Port t(CardDesc::of_type(3), "IINN", nullptr, "IOM1=E2D,IOM2=NONE");
  QUBSTRUCT* p = t.p;
  t.set_up(1, 0x21);
  EXPECT_EQ(t.run(1, 4, -1, 16, 1000000, 0, 0x2000000), 0x21);
  // Sequencer bits 2 (port below 9) and 3 (older card), card type 3's bit 26.
  EXPECT_EQ(uint32_t(p->dmac[3][qor::hw::Mcfg]) & 0x0400000Eu, 0x0400000Cu);
  EXPECT_TRUE(t.m.cmds(7).empty());
}

TEST(ModulePort, BindOnlyKeepsTheSiteAlone) {
  Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=NFXD0,IOM2=NONE"); // NF: its set-up would write module registers
  QUBSTRUCT* p = t.p;
  EXPECT_EQ(t.run(1, -1, -1, 16, 75000000, 0, 0x200), 1);
  EXPECT_TRUE(t.m.cmds(27).empty());
  EXPECT_TRUE(t.m.cmds(14).empty());
  EXPECT_EQ(uint32_t(p->dmac[0][qor::hw::Mcfg]) >> 28, 1u);
}

} // namespace

namespace {

TEST(ModulePort, Series5LimitsBySiteLetterAndCardType) {
  struct Case {
    int type;
    const char* soc; // the SoC load signature: site 1's letter first
    const char* sig;
    int bits, rate, flags;
    std::string out;
    const char* module = "E2D"; // site 1's
    uint8_t qdrx = 0;
  };
  const Case cases[] = {
      {6, "SXHH", "IINN", 32, 100000000, 0,
       "WARNING: Xfer rate of 400 Mby/s per channel is > spec of 320 Mby/s. See WIX flag.\n"},
      {6, "DXHH", "IINN", 32, 100000000, 0, ""},
      {6, "DXHH", "IINN", 32, 200000000, 0,
       "WARNING: Xfer rate of 800 Mby/s per channel is > spec of 600 Mby/s. See WIX flag.\n"},
      {6, "RXHH", "IINN", 32, 200000000, 0, ""},
      {6, "XXHH", "IINN", 32, 150000000, 0,
       "WARNING: Xfer rate of 600 Mby/s per channel is > spec of 520 Mby/s. See WIX flag.\n"},
      {8, "XX H", "IINN", 32, 160000000, 0,
       "WARNING: Xfer rate of 640 Mby/s per channel is > spec of 600 Mby/s. See WIX flag.\n"},
      {8, "XXHH", "IINN", 32, 160000000, 0, ""},
      // Flag bit 18 sets Mcfg bit 21 but not the doubled limit of a module
      // on both sites (SFPP, class -24); QDRX doubles that again.
      {6, "XXHH", "IINN", 32, 150000000, 0x40000,
       "WARNING: Xfer rate of 600 Mby/s per channel is > spec of 520 Mby/s. See WIX flag.\n"},
      {6, "XXHH", "IINN", 32, 300000000, 0,
       "WARNING: Xfer rate of 1200 Mby/s per channel is > spec of 1040 Mby/s. See WIX flag.\n", "SFPPXD"},
      {6, "XXHH", "IINN", 32, 300000000, 0, "", "SFPPXD", 1},
  };
  for (const auto& c : cases) {
    const std::string items = std::string("IOM1=") + c.module + ",IOM2=NONE,QDRX=" + std::to_string(c.qdrx);
    Port t(CardDesc::of_type(c.type), c.sig, c.soc, items.c_str());
    ASSERT_EQ(t.p->qdrx, c.qdrx);
    t.set_up(1);
    std::string out;
    EXPECT_EQ(t.run(1, -1, -1, c.bits, c.rate, 0, c.flags, &out), 1) << c.type << c.soc;
    EXPECT_EQ(out, c.out) << c.type << " " << c.soc << " " << c.rate;
  }
}

} // namespace

namespace {

// Module flags are read by their plain names only: a name with the site
// appended is no flag of the port set-up.
TEST(ModulePortFlags, PlainNamesOnly) {
  struct Case {
    const char* cfg;
    int gain;
  };
  const Case cases[] = {{"IOM=NONE,MGAIN=7", 7}, {"IOM=NONE,MGAIN1=7", 3}, {"IOM=NONE,MGAIN1=7,MGAIN=5", 5}};
  for (const auto& c : cases) {
    Port t(CardDesc::of_type(6), "IINN", nullptr, "IOM1=E2D,IOM2=NONE"); // an input module without a set-up of its own
    t.set_up(1);
    t.config(c.cfg);
    t.run(1, -1, -1, 16, 10000000, 3, 0);
    EXPECT_EQ(t.p->mport[0].gain, c.gain) << c.cfg;
  }
}

// On older cards the dual-link flags take the second channel whether or not
// a rate check ran (none runs for a port without a direction).
TEST(ModulePortFlags, DualLinkWithoutARateCheck) {
  struct Case {
    uint32_t flags;
    int slave; // second channel on the alternate link (link 3: channel 7)
  };
  for (const Case c : {Case{0, 0}, Case{0x20000, 7}, Case{0x30000, 7}}) {
    Port t(CardDesc::of_type(4), "IINN", nullptr, "IOM1=NFXD0,IOM2=NONE");
    t.set_up(1);
    std::string out;
    EXPECT_EQ(t.run(1, -1, 0, 16, 20000000, 0, int(c.flags), &out), 5) << c.flags;
    EXPECT_EQ(out, "") << c.flags;
    EXPECT_EQ(t.p->dmac[4][qor::hw::Slave], c.slave) << c.flags;
  }
}

} // namespace

namespace {

// On a series-4 card the SDDS, UDP and SONET (from revision 1 on) input
// modules are clocked on the inverted edge whatever their rate; a module of
// another class is, at 20 MHz, not.
TEST(ModulePort, Series4NetworkInputsClockOnTheInvertedEdge) {
  struct Case {
    const char* module; // class and revision, as the open takes them
    int klass, rev;
    bool inverted;
  };
  const Case cases[] = {
      {"SDDSXD0", -14, 0, true}, {"SDDSXD5", -14, 5, true}, {"UDPXD0", -12, 0, true},
      {"SNTXD1", -13, 1, true},  {"SNTXD0", -13, 0, false}, {"SNTXD3", -13, 3, true},
      {"SNTXD6", -13, 6, true},  {"SNTXD9", -13, 9, true},  {"NFXD0", -16, 0, false},
  };
  for (const auto& c : cases) {
    const std::string items = std::string("IOM1=") + c.module + ",IOM2=NONE";
    Port t(CardDesc::of_type(4), "IINN", nullptr, items.c_str());
    QUBSTRUCT* p = t.p;
    ASSERT_EQ(p->mtype[0], c.klass) << c.module;
    ASSERT_EQ(p->mrev[0], c.rev) << c.module;
    t.set_up(1);
    std::string out;
    const int chan = t.run(1, -1, -1, 16, 20000000, 0, 0, &out);
    ASSERT_GE(chan, 1) << c.klass << " rev " << c.rev << ": " << out;
    const uint32_t word = uint32_t(p->dmac[chan - 1][qor::hw::Mcfg]);
    EXPECT_EQ((word & (1u << 14)) != 0, c.inverted) << c.klass << " rev " << c.rev;
  }
}

} // namespace
