// The mavrin SONET module (SONET revision 4) through its module ports: the
// configuration word, the full-rate OC-192 image check and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hw/blocks.h"
#include "net/sonet_fixture.h"
#include "platform/sim/iom/sonet/fullrate.h"

namespace {

using sonettest::SonetCard;

constexpr uint32_t kBothSites = 1u << 21;

// Port 1 the high-rate line, port 2 the low-rate one; registers 1 and 0
// cleared first.
TEST(Mavrin, ConfigurationWords) {
  sonettest::expect_words(
      {
          // OC-96, OC-3 removal: number 70 masked to six bits (6) at bit 19.
          {"SNTXD4", "OC96,OC3NUM=70", 1, -1, 0x304611},
          {"SNTXD4", "G709FEC,ERRDETON", 1, -1, 0x915},                        // OC-192, FEC of port 1
          {"SNTXD4", "OC12,G709FEC,FRAMINGOFF", 2, -1, 0x8D9},                 // FEC of port 2, framing bits 3 and 6
          {"SNTXD4", "OC48,OC12FROMOCX,OC12NUM=3,SLVENABLE", 2, -1, 0x18A231}, // bit 5 with a removal
          {"SNTXD4", "OC24,OC3FROMOCX,OC3NUM=7", 2, -1, 0x385211},
          {"SNTXD4", "OC48,OC24FROMOCX,OC24NUM=1", 2, -1, 0x92211},
          {"SNTXD4", "OC48FROMOCX,OC48NUM=3,SLVENABLE", 1, -1, 0x1A0A31},
      },
      true, true);
}

TEST(Mavrin, RefusedCombinations) {
  sonettest::expect_refusals(
      {
          {"SNTXD4", "OC3FROMOCX", 2, "\n Error-OC12 or OC24 or OC48 Must Be Enabled For OC3 Removal"},
          {"SNTXD4", "OC3NUM=64", 1,
           "\n Error-OC3 Number For Removal Out Of Range For OC192 Input; Valid Values 0 to 63"},
          {"SNTXD4", "OC12FROMOCX,OC12NUM=16", 1,
           "\n Error-OC12 Number For Removal Out Of Range For OC192 Input; Valid Values 0 to 15"},
          {"SNTXD4", "OC48,OC3FROMOCX,OC12FROMOCX", 2, "\n Error-Only 1 Demux Operation Allowed"},
          {"SNTXD4", "OC48,OC12FROMOCX,OC48FROMOCX", 2, "\n Error-Only 1 Demux Operation Allowed"},
          {"SNTXD4", "OC48FROMOCX,OC48NUM=4", 1,
           "\n Error-OC48 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 3"},
          {"SNTXD4", "OC96,OC3NUM=-1", 1, "\n Error-OC3 Number For Removal Out Of Range; Valid Values 0 or above"},
      },
      true);
}

// OC192FULL needs the full-rate image: refused on the normal one; with it
// the port takes the plain word and both sites (the set-up's 2).
TEST(Mavrin, FullRateImage) {
  {
    SonetCard k("SNTXD4", "OC192FULL", iomtest::series5(), "SNTXD4");
    EXPECT_LT(k.port(1, -1), 0);
    EXPECT_TRUE(
        k.said("Mavrin: Wrong Firmware Download For OC192 Signal\n"
               "Use Flags 'IOMFPGA=_192full' AND 'FORCE' For Correct Download\n"))
        << k.out;
  }
  for (const bool fec : {false, true}) {
    SonetCard k("SNTXD4", fec ? "OC192FULL,G709FEC" : "OC192FULL", iomtest::series5(), "SNTXD4");
    qor::sim::fit_mavrin_full_rate(*k.m.c.card);
    const int chan = k.port(1, -1);
    ASSERT_GE(chan, 1) << k.out;
    EXPECT_EQ(k.writes(1, 0), (std::vector<uint32_t>{0, fec ? 0x111u : 0x11u}));
    EXPECT_NE(uint32_t(k.p()->dmac[chan - 1][qor::hw::Mcfg]) & kBothSites, 0u);
  }
  // A normal set-up takes one site.
  SonetCard k("SNTXD4", "OC96", iomtest::series5(), "SNTXD4");
  const int chan = k.port(1, -1);
  ASSERT_GE(chan, 1) << k.out;
  EXPECT_EQ(uint32_t(k.p()->dmac[chan - 1][qor::hw::Mcfg]) & kBothSites, 0u);
}

} // namespace
