// The ostvik SONET module (SONET revision 6) through its module ports, its
// enable, keys and dump: what the simulated module holds afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/clocked_fixture.h"

namespace {

using namespace sonettest;

constexpr int kOstvik = 6;

// The LVDS paths by the data rate d: OC-192 (1,244,160,000 bytes/s) needs
// both, the set-up's 2 (both sites); OC-12 out of it, d = a/16, one.
TEST(Ostvik, LvdsPathsByDataRate) {
  const auto paths = [](const char* flags, bool both, uint32_t framer) {
    Clocked k(kOstvik, flags);
    const int chan = k.port(1, -1);
    ASSERT_GE(chan, 1) << k.out;
    EXPECT_EQ(k.both_sites(chan), both) << flags;
    EXPECT_EQ(k.last(1, kFramer), framer) << flags;
    EXPECT_EQ(k.last(1, kPaths), both ? 2u : 1u) << flags;
    EXPECT_EQ(k.last(1, kPathWord1), both ? 3u : 1u) << flags;
    EXPECT_EQ(k.out, "") << flags;
  };
  paths("OC192,SNTWARNOFF", true, 0x200);
  paths("OC192,OC12NUM=3,SNTWARNOFF", false, 0x188280);
}

// The clock chip makes a/4 for OC-192 from 10 MHz; the transceivers are
// reset around it on both ports, then the port's table goes in.
TEST(Ostvik, ClockAndTransceiverProgramming) {
  Clocked k(kOstvik, "OC192");
  ASSERT_GE(k.port(1, -1), 1) << k.out;
  EXPECT_EQ(k.last(1, kRefWord), 1244160000u);
  // No divider chain makes 311.04 MHz exactly from 10 MHz: the nearest
  // (within 1 ppm) with the warning.
  EXPECT_NEAR(k.model->si->fclk1(), 311040000.0, 311.04);
  EXPECT_NEAR(k.model->si->fclk2(), 311040000.0, 311.04);
  EXPECT_EQ(k.out.rfind("WARN: OSTVIK reference freq of 311040000 Hz not possible. Using 311039", 0), 0u) << k.out;
  EXPECT_EQ(k.model->si->reg(3), 0x55); // the internal reference
  EXPECT_TRUE(k.model->locked);
  EXPECT_EQ(k.writes(1, kXcvrReset), (std::vector<uint32_t>{15, 14, 12, 0, 12, 428, 172, 8, 0}));
  EXPECT_EQ(k.writes(2, kXcvrReset), (std::vector<uint32_t>{15, 14, 12, 0}));
  EXPECT_EQ(k.last(1, kMode), 3u);
  EXPECT_EQ(k.last(1, kModeCopy1), 3u);
  EXPECT_EQ(k.last(1, kOverhead), 0x4BEE0000u);
  EXPECT_EQ(k.last(1, 0xD0000 + 41), 0x8080u); // input
  EXPECT_EQ(k.last(1, 0xD0000 + 37), 6u);      // gain 0
  EXPECT_EQ(k.last(1, 0xD0000 + 0), 0xF800u);
  EXPECT_EQ(k.last(1, 0xD0000 + 7), 0x2A00u); // the high-rate table
}

// The section-overhead word and the framer's framing bits.
TEST(Ostvik, OverheadAndFramerWords) {
  struct Case {
    const char* flags;
    uint32_t image, overhead, framer;
  } cases[] = {
      {"OC48,SNTJ0BYTE=90", kHighImage, 0x92FA0B5A, 0x2000},
      {"OC192,SNTJ0BYTE=-1", kHighImage, 0xCBEE2FCC, 0x200},
      {"OC48,FRAMINGOFF,SNTJ0BYTE=5", kHighImage, 0x12FA0000, 0x2048},
      {"OC48,FRAMINGOFF,G709FEC,SNTJ0BYTE=5", kHighImage, 0x12FA0000, 0x204C},
      {"OC12,SCRAMOFF", kLowImage, 0x12FA0000, 0x808},
      {"OC3,SNTJ0BYTE=255", kLowImage, 0x84BD02FF, 0x400},
  };
  for (const auto& c : cases) {
    Clocked k(kOstvik, c.flags, c.image);
    EXPECT_GE(k.port(1, -1), 1) << c.flags << k.out;
    EXPECT_EQ(k.last(1, kOverhead), c.overhead) << c.flags;
    EXPECT_EQ(k.last(1, kFramer), c.framer) << c.flags;
    EXPECT_TRUE(k.model->locked) << c.flags;
  }
}

TEST(Ostvik, Refusals) {
  constexpr uint32_t kHigh = kHighImage, kLow = kLowImage;
  sonettest::expect_refusals(
      {
          {"SNTXD6", "OC48,G709FEC", 1,
           "Err: OC48 with G.709 Encapsulation Can ONLY Be input or output with use of the FRAMINGOFF flag\n"
           "Err: Add the FRAMINGOFF flag to acquire G.709 OC48 Data\n",
           kHigh},
          {"SNTXD6", "OC12", 1,
           "ERR: Ostvik: Wrong Firmware Download For Low Rate Signal-Signals < 125 MBy/Sec \n"
           "ERR: Reset Card And Use Flag IOMFPGA=lr For Correct Download\n",
           kHigh},
          {"SNTXD6", "OC48", 1,
           "ERR: Ostvik: Wrong Firmware Download For High Rate Signal-Signals > 125 MBy/Sec \n"
           "ERR: Reset Card WITHOUT THe Use Of Flag IOMFPGA=lr For Correct Download\n",
           kLow},
          {"SNTXD6", "OC48,SNTRXGAIN=5", 1, "Err: OSTVIK Gain = 5. Valid Range 0 <= value <= 4\n", kHigh},
          {"SNTXD6", "OC48,SNTJ0BYTE=256", 1, "Err: SNTJ0BYTE = 256. Valid Range 0 <= value <= 255\n", kHigh},
          {"SNTXD6", "OC3,OC3FROMOCX", 1, "\n Error-OC12 or OC48 or OC192 Must Be Enabled For OC3 Removal\n", kLow},
          {"SNTXD6", "OC192,OC3NUM=1,OC12NUM=1", 1, "\n Error-Only 1 Demux Operation Allowed\n", kHigh},
          {"SNTXD6", "OC192,OC3NUM=64", 1,
           "\n Error-OC3 Number For Removal Out Of Range For OC192 Input; Valid Values 0 to 63\n", kHigh},
          {"SNTXD6", "OC192,OC12NUM=-3", 1,
           "\n Error-OC12 Number For Removal Out Of Range For OC192 Input; Valid Values 0 to 15\n", kHigh},
          {"SNTXD6", "OC192,OC48NUM=4", 1,
           "\n Error-OC48 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 3\n", kHigh},
      },
      true);
  // A J0 byte that does not fit never reaches the overhead word.
  Clocked k(kOstvik, "OC48,SNTJ0BYTE=256");
  EXPECT_LT(k.port(1, -1), 0);
  EXPECT_EQ(k.writes(1, kOverhead), std::vector<uint32_t>{0});
}

TEST(Ostvik, GainWords) {
  const uint32_t words[] = {6, 134, 390, 902, 1926};
  for (int g = 0; g <= 4; ++g) {
    Clocked k(kOstvik, "OC48,SNTRXGAIN=" + std::to_string(g));
    EXPECT_GE(k.port(1, -1), 1) << k.out;
    EXPECT_EQ(k.last(1, 0xD0000 + 37), words[g]);
  }
  Clocked k(kOstvik, "OC48", kHighImage, true);
  EXPECT_GE(k.port(1, 1), 1) << k.out; // an output: mode 0, its word 41
  EXPECT_EQ(k.last(1, 0xD0000 + 41), 0x0080u);
  EXPECT_EQ(k.last(1, kMode), 0u);
}

// Without lock the set-up ends after the clock programming.
TEST(Ostvik, NoLock) {
  {
    Clocked k(kOstvik, "OC48");
    k.model->never_locks = true;
    EXPECT_LT(k.port(1, -1), 0);
    EXPECT_TRUE(k.said("Err: MPORT = 1: TX PLL NOT LOCKED To Reference !!!\n")) << k.out;
    EXPECT_TRUE(k.writes(1, kFramer).empty());
  }
  {
    Clocked k(kOstvik, "OC48,PREFX");
    k.model->never_locks = true;
    EXPECT_LT(k.port(1, -1), 0);
    EXPECT_TRUE(
        k.said("Err: Using External 10MHz Reference and PLLs are NOT Locking to External Reference\n"
               "Err: Check That 10MHz External Reference is Connected\n"))
        << k.out;
    EXPECT_EQ(k.model->si->reg(3), 0x15);
    EXPECT_EQ(k.last(1, kRefWord), 311040000u | 0x80000000u);
  }
  // A clock the chip cannot make: the warning, then no lock.
  Clocked k(kOstvik, "OC24", kLowImage);
  EXPECT_LT(k.port(1, -1, 16, 1000), 0);
  EXPECT_TRUE(k.said("WARN: OSTVIK reference freq of 250 Hz not possible.")) << k.out;
  EXPECT_TRUE(k.said("TX PLL NOT LOCKED")) << k.out;
}

// Both ports share the clock: a new rate while the other port runs is
// refused before any clock register is touched; the same rate programs
// nothing.
TEST(Ostvik, SecondPortAtAnotherRate) {
  Clocked k(kOstvik, "OC48");
  ASSERT_GE(k.port(2, -1), 1) << k.out;
  ASSERT_EQ(k.enable(2, 1), 0);
  EXPECT_EQ(k.last(1, kActivity2), 1u);
  const size_t si_writes = k.model->si->log.size();
  k.clear_log();
  EXPECT_GE(k.port(1, -1), 1) << k.out; // same line rate: nothing for the clock
  EXPECT_EQ(k.model->si->log.size(), si_writes);
  EXPECT_TRUE(k.writes(1, kXcvrReset).size() == 5u);
  // Without a line flag the rate argument is the line byte rate.
  Clocked o(kOstvik, "");
  ASSERT_GE(o.port(2, -1, 16, 400000000), 1) << o.out;
  ASSERT_EQ(o.enable(2, 1), 0);
  o.clear_log();
  const size_t before = o.model->si->log.size();
  o.out.clear();
  EXPECT_LT(o.port(1, -1, 16, 200000000), 0);
  EXPECT_EQ(o.out,
            "Err: Alternate Port, Port = 2, Active and running at different line rate. \n"
            "Err: Both ports must be operated at the same line rate and with the same clock reference\n"
            "Err: End the use of the other port, or change the line rate for the current port.\n");
  EXPECT_EQ(o.model->si->log.size(), before);
  EXPECT_TRUE(o.writes(1, 0x50000).empty());
  EXPECT_TRUE(o.writes(1, kXcvrReset).empty());
  EXPECT_TRUE(o.writes(2, kXcvrReset).empty());
}

// A port that needs both paths while the other runs, and a one-path port
// while the other holds both.
TEST(Ostvik, PathConflicts) {
  {
    Clocked k(kOstvik, "OC48");
    ASSERT_GE(k.port(2, -1), 1) << k.out;
    ASSERT_EQ(k.enable(2, 1), 0);
    EXPECT_GE(k.port(1, -1), 1) << k.out; // one path each
  }
  {
    Clocked k(kOstvik, "OC192");
    ASSERT_GE(k.port(2, -1), 1) << k.out;
    ASSERT_EQ(k.enable(2, 1), 0);
    EXPECT_EQ(k.last(1, kActivity2), 3u); // both paths held
    EXPECT_LT(k.port(1, -1), 0);
    EXPECT_TRUE(
        k.said("Err: Line Byte Rate of 1244160000 requires use of both QOR LVDS Ports\n"
               "Err: But, alternate port, Port 2, is already in use.\n"))
        << k.out;
  }
  Clocked k(kOstvik, "OC192,SNTALTPORT");
  ASSERT_GE(k.port(1, -1), 1) << k.out; // works on module port 2
  EXPECT_EQ(k.last(2, kPaths), 2u);
  ASSERT_EQ(k.enable(1, 1), 0);
  EXPECT_EQ(k.last(1, kActivity2), 3u);
  EXPECT_EQ(k.last(2, kControl), 3u);
}

TEST(Ostvik, EnableAndDisable) {
  Clocked k(kOstvik, "OC48");
  ASSERT_GE(k.port(1, -1), 1) << k.out;
  k.clear_log();
  ASSERT_EQ(k.enable(1, 1), 0);
  EXPECT_EQ(k.writes(1, kActivity1), std::vector<uint32_t>{1});
  EXPECT_EQ(k.writes(1, kEnable), std::vector<uint32_t>{1});
  EXPECT_EQ(k.writes(1, kControl), std::vector<uint32_t>{1}); // the path word
  ASSERT_EQ(k.enable(1, 0), 0);
  EXPECT_EQ(k.writes(1, kActivity1), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(k.writes(1, kEnable), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(k.writes(1, kControl), (std::vector<uint32_t>{1, 0}));
}

TEST(Ostvik, Keys) {
  Clocked k(kOstvik, "");
  EXPECT_EQ(qub_getkey_module(k.p(), 1, 1), 50); // (0x01 << 8 | 0xF4) / 10 uW
  EXPECT_EQ(qub_getkey_module(k.p(), 2, 2), 33);
  EXPECT_EQ(k.writes(2, 0x80000), std::vector<uint32_t>{0xA300A3});
  EXPECT_EQ(qub_getkey_module(k.p(), 1, 3), 41);
  k.m.iom->modregs[0].regs[0x30000] = 0x1234;
  EXPECT_EQ(qub_getkey_module(k.p(), 2, 0x30000), 0x1234); // any other key: port 1's register
  k.model->no_temperature = true;
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_getkey_module(k.p(), 1, 3), -128); });
  EXPECT_EQ(out, "Err: Module Temperature Retreival Unsuccessful-Setting Temp To -128 Degrees C\n");
}

TEST(Ostvik, Dump) {
  Clocked k(kOstvik, "OC48");
  ASSERT_GE(k.port(1, -1), 1) << k.out;
  int32_t v = 0;
  const std::string out = qor::test::captured([&] { qub_getkey(k.p(), -1, KEY_DUMP, &v, 4); });
  EXPECT_NE(out.find("\nFPGA Download Version = c3c3c3c3\nHigh Speed Version Download\n"
                     "\n*** Module Port = 1 ***\nTransceiver PLL = LOCKED\nReceiver CDR Locked To LINE DATA\n"
                     "\nSFP Temperature       = 33 Degrees C\nSFP Rx Power Level    = 50 uWatts\n"
                     "Module Temperature    = 41 Degrees C\n\n*** Module Port = 2 ***\n"),
            std::string::npos)
      << out;
}

} // namespace
