// The pelran SONET module (SONET revision 7) through its module ports, its
// keys and dump: the WIX image's threshold, the debug mode word, the
// reconfiguration controller, verified writes and the PLL lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/clocked_fixture.h"

namespace {

using namespace sonettest;

constexpr int kPelran = 7;
constexpr uint32_t kPllReset = 0x160000;

TEST(Pelran, PathsByImage) {
  struct Case {
    const char* flags;
    uint32_t image;
    bool both;
    uint32_t mode;
  } cases[] = {
      {"OC192", kWixImage, false, 1}, // below 1,550,000,000: one path
      {"OC192", kHighImage, true, 3},
      {"OC48", kHighImage, false, 1},
  };
  for (const auto& c : cases) {
    Clocked k(kPelran, c.flags + std::string(",SNTWARNOFF"), c.image);
    const int chan = k.port(1, -1);
    ASSERT_GE(chan, 1) << c.flags << k.out;
    EXPECT_EQ(k.both_sites(chan), c.both) << c.flags;
    EXPECT_EQ(k.last(1, kPaths), c.both ? 2u : 1u) << c.flags;
    EXPECT_EQ(k.last(1, kMode), c.mode) << c.flags;
    EXPECT_EQ(k.writes(1, kPllReset), (std::vector<uint32_t>{3, 1, 0})) << c.flags;
    EXPECT_EQ(k.model->phy_writes[0], (std::vector<std::pair<int, int>>{{33, 1}})) << c.flags;
    EXPECT_TRUE(k.model->locked);
    EXPECT_EQ(k.out, "") << c.flags;
  }
  Clocked k(kPelran, "OC48", kHighImage, true);
  ASSERT_GE(k.port(1, 1), 1) << k.out;
  EXPECT_EQ(k.model->phy_writes[0], (std::vector<std::pair<int, int>>{{33, 0}}));
  EXPECT_EQ(k.last(1, kMode), 0u);
}

// The clock: OC-12 beats OC-3; the low-rate image without either doubles
// the rate argument, and its framer word is 0x848.
TEST(Pelran, ClockAndFramerByLine) {
  struct Case {
    const char* flags;
    uint32_t image;
    int rate;
    uint32_t ref, framer;
    double clock;
  } cases[] = {
      {"OC12,OC3", kLowImage, 0, 77760000, 0x800, 155520000.0},
      {"OC3", kLowImage, 0, 19440000, 0x400, 38880000.0},
      {"", kLowImage, 50000000, 50000000, 0x848, 100000000.0},
  };
  for (const auto& c : cases) {
    Clocked k(kPelran, c.flags, c.image);
    ASSERT_GE(k.port(1, -1, 16, c.rate ? c.rate : 20000000), 1) << c.flags << k.out;
    EXPECT_EQ(k.last(1, kRefWord), c.ref) << c.flags;
    EXPECT_EQ(k.last(1, kFramer), c.framer) << c.flags;
    EXPECT_NEAR(k.model->si->fclk1(), c.clock, c.clock * 1e-6) << c.flags; // within 1 ppm
    EXPECT_TRUE(k.model->locked) << c.flags;
  }
}

TEST(Pelran, DebugModeWords) {
  // Flags, and the mode word: (256 - 1) at bits 6-13, bits 2 and 3,
  // (16 - 1) at bits 15-18 and bit 14 in the first.
  const std::pair<const char*, uint32_t> modes[] = {
      {"OC192,LVDSDBG=256,SNTDBGDECIM=16", 0x7FFCF},
      {"OC48,LVDSDBG=0,SNTDBGDECIM=0,QORLOOPBK,PELRANIGNOREHO,SNTDBGFCOFF", 0xFC015},
      {"OC48,LVDSDBG=3", 0x85},
  };
  for (const auto& [flags, mode] : modes) {
    Clocked k(kPelran, flags + std::string(",SNTWARNOFF"));
    ASSERT_GE(k.port(1, -1), 1) << flags << k.out;
    EXPECT_EQ(k.last(1, kMode), mode) << flags;
  }
  Clocked k(kPelran, "OC48,SNTDBGSEL=5,SNTDLYSTART=3");
  ASSERT_GE(k.port(1, -1), 1) << k.out;
  EXPECT_EQ(k.writes(1, 0x150000), std::vector<uint32_t>{5});
  EXPECT_EQ(k.writes(1, 0x140000), std::vector<uint32_t>{600});
  Clocked n(kPelran, "OC48,SNTDBGSEL=-2");
  ASSERT_GE(n.port(1, -1), 1) << n.out;
  EXPECT_EQ(n.writes(1, 0x150000), std::vector<uint32_t>{0});
  EXPECT_EQ(n.writes(1, 0x140000), std::vector<uint32_t>{0});
}

// Values that do not fit their fields are refused, never spilled into the
// neighbouring bits.
TEST(Pelran, DebugValuesOutOfRange) {
  constexpr uint32_t kHigh = kHighImage;
  sonettest::expect_refusals(
      {
          {"SNTXD7", "OC48,LVDSDBG=257", 1, "Err: LVDSDBG = 257. Valid Range 1 <= value <= 256\n", kHigh},
          {"SNTXD7", "OC48,LVDSDBG=1,SNTDBGDECIM=17", 1, "Err: SNTDBGDECIM = 17. Valid Range 1 <= value <= 16\n",
           kHigh},
          {"SNTXD7", "OC48,SNTRXGAIN=-1", 1, "Err: PELRAN Gain = -1. Valid Range 0 <= value <= 4\n", kHigh},
          {"SNTXD7", "OC48,SNTJ0BYTE=300", 1, "Err: SNTJ0BYTE = 300. Valid Range 0 <= value <= 255\n", kHigh},
          {"SNTXD7", "OC12", 1, "ERR: Pelran: Wrong Firmware Download For Low Rate Signal-Signals < 125 MBy/Sec \n",
           kHigh},
      },
      true);
  Clocked d(kPelran, "OC48,LVDSDBG=257");
  EXPECT_LT(d.port(1, -1), 0);
  EXPECT_TRUE(d.writes(1, kMode).empty());
  Clocked k(kPelran, "", kLowImage);
  EXPECT_LT(k.port(1, -1, 16, 200000000), 0);
  EXPECT_TRUE(
      k.said("ERR: Pelran: Wrong Firmware Download For High Rate Signal-Signals > 125 MBy/Sec \n"
             "ERR: Reset Card WITHOUT THe Use Of Flag IOMFPGA=lr For Correct Download\n"))
      << k.out;
}

TEST(Pelran, ReconfigurationControllerBusy) {
  {
    Clocked k(kPelran, "OC48");
    k.model->controller_stuck = true;
    EXPECT_LT(k.port(1, -1), 0);
    EXPECT_TRUE(k.said("Err: Reconfig Controller Busy, Not Moving To Idle State\n")) << k.out;
    EXPECT_TRUE(k.model->phy_writes[0].empty());
    EXPECT_EQ(k.writes(1, 0xD800A).size(), 10u); // ten looks
  }
  Clocked k(kPelran, "OC48");
  k.model->busy_polls = 11; // busy past the ten polls after the write
  EXPECT_LT(k.port(1, -1), 0);
  EXPECT_TRUE(k.said("Err: Reconfig Controller Busy, Not Completing Write Register Operation\n")) << k.out;
  EXPECT_EQ(k.writes(1, 0xD400B), std::vector<uint32_t>{33});
  EXPECT_EQ(k.writes(1, 0xD400C), std::vector<uint32_t>{1});
}

// Every write read back through the last-address and last-data registers.
TEST(Pelran, VerifiedWrites) {
  Clocked k(kPelran, "OC48,SNTCHKJTG");
  ASSERT_GE(k.port(1, -1), 1) << k.out;
  EXPECT_EQ(k.out.rfind("ALL CORRECT Adr = 00120000 Dat = 00000000\nALL CORRECT Adr = 00100008 Dat = 00000003\n", 0),
            0u)
      << k.out.substr(0, 200);
  EXPECT_EQ(k.out.find("Incorrect"), std::string::npos);
  // A module that answers with another address.
  k.out.clear();
  {
    qor::test::Capture c;
    qub_wmodreg(k.p(), 1, 0x150000, 0x77, 32); // the last address now reads 0x150000, the data 0x77
    EXPECT_EQ(k.m.iom->modregs[0].regs[0x140000], 0x77u);
  }
  k.m.iom->modregs[0].watch([](qor::sim::ModRegs& r, const qor::sim::ModRegs::Write&) { r.regs[0x150000] = 0x1; });
  const std::string out = qor::test::captured([&] { qub_getkey_module(k.p(), 1, 3); });
  EXPECT_NE(out.find("Addr Only Incorrect Mprt = 1 Rd Adr=00000001,Wr Adr=000a0000\n\t Correct Data = 00000001\n"),
            std::string::npos)
      << out;
}

TEST(Pelran, NoLock) {
  Clocked k(kPelran, "OC48");
  k.model->never_locks = true;
  const uint64_t t0 = k.m.c.card->now();
  EXPECT_LT(k.port(1, -1), 0);
  EXPECT_TRUE(k.said("Err: MPORT = 1: TX PLL NOT LOCKED To Reference !!!\n")) << k.out;
  std::vector<uint32_t> resets = {3, 1, 0};
  for (int i = 0; i < 20; ++i) resets.insert(resets.end(), {1, 0}); // ten tries on each port
  EXPECT_EQ(k.writes(1, kPllReset), resets);
  EXPECT_GE(k.m.c.card->now() - t0, 20u * 400000u);
}

TEST(Pelran, KeysAndDump) {
  Clocked k(kPelran, "OC192", kWixImage);
  EXPECT_EQ(qub_getkey_module(k.p(), 1, 4), 0x5A5A);
  EXPECT_EQ(k.writes(1, 0x90000), (std::vector<uint32_t>{0, 0}));
  k.m.iom->modregs[1].regs[0x30000] = 0x4321;
  EXPECT_EQ(qub_getkey_module(k.p(), 2, 0x30000), 0x4321); // any other key: the given port's register
  EXPECT_EQ(qub_getkey_module(k.p(), 2, 1), 50);
  EXPECT_EQ(qub_getkey_module(k.p(), 1, 3), 41);
  ASSERT_GE(k.port(1, -1), 1) << k.out;
  int32_t v = 0;
  const std::string out = qor::test::captured([&] { qub_getkey(k.p(), -1, KEY_DUMP, &v, 4); });
  EXPECT_NE(out.find("\nFPGA Download Version = c3c3c3c4\nWIX Version Input Download\n"
                     "\n*** Module Port = 1 ***\nTransceiver PLL = LOCKED\nReceiver CDR Locked To LINE DATA\n"),
            std::string::npos)
      << out;
}

// The enable marks the port active with its path word (both paths: 3, its
// bit 1 what the other port's set-up reads) and copies that word into the
// port's control register; the disable clears them.
TEST(Pelran, EnableAndDisable) {
  Clocked k(kPelran, "OC192,SNTWARNOFF", kHighImage);
  ASSERT_GE(k.port(1, -1), 1) << k.out;
  k.clear_log();
  const uint64_t t0 = k.m.c.card->now();
  ASSERT_EQ(k.enable(1, 1), 0);
  EXPECT_GE(k.m.c.card->now() - t0, 100u);
  EXPECT_EQ(k.writes(1, kActivity1), std::vector<uint32_t>{3});
  EXPECT_EQ(k.writes(1, kEnable), std::vector<uint32_t>{1});
  EXPECT_EQ(k.writes(1, kControl), std::vector<uint32_t>{3});
  ASSERT_EQ(k.enable(1, 0), 0);
  EXPECT_EQ(k.writes(1, kActivity1), (std::vector<uint32_t>{3, 0}));
  EXPECT_EQ(k.writes(1, kEnable), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(k.writes(1, kControl), (std::vector<uint32_t>{3, 0}));
}

} // namespace
