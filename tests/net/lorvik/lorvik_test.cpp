// The lorvik SONET module (SONET revision 2) through its module port: the
// configuration word its register 0 takes, and the combinations refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/sonet_fixture.h"

namespace {

using qor::sim::CardDesc;
using sonettest::SonetCard;

TEST(Lorvik, ConfigurationWords) {
  sonettest::expect_words({
      // Bits 0, 3, 4 (input), 8 (OC-48), 9 and 15 (OC-12 removal), tributary 2 at bit 16.
      {"SNTXD2", "OC48,OC12FROMOCX,OC12NUM=2", 1, -1, 0x28319},
      {"DXSNT2", "", 1, 1, 0x21},                                     // an OC-3 line
      {"DXSNT2", "RXCLKFORTX", 1, 1, 0x31},                           // bit 4 on an output
      {"SNTXD2", "OC24,OC3FROMOCX,OC3NUM=7,ERRDETON", 1, -1, 0x3E9B}, // OC-3 number at bits 11-14
      {"SNTXD2", "OC48,OC24FROMOCX,OC24NUM=1,SLVENABLE", 1, -1, 0x1C0319},
      {"SNTXD2", "OC48,OC3FROMOC12,SLVENABLE,FRAMINGOFF,FECENABLE", 1, -1, 0x70071D}, // number 0 assumed
  });
  SonetCard k("SNTXD2", "OC48,OC3FROMOC12");
  EXPECT_GE(k.port(1, -1), 0);
  EXPECT_TRUE(k.said("\n Warning-OC3 Number For Removal Not Specified-Assuming OC3NUM=0\n")) << k.out;
}

// Card type 12 sets bits 20 and 21.
TEST(Lorvik, CardType12) {
  SonetCard k("DXSNT2", "OC12,SCRAMOFF", CardDesc::of_type(12));
  EXPECT_GE(k.port(1, 1), 0) << k.out;
  // Its module registers go through the I/O controller's bit stream, which
  // carries the values alone.
  const auto& log = k.m.iom->modregs[0].log;
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().stream);
  EXPECT_EQ(log.back().value, 0x300045u);
}

// Each refusal prints its message and fails the port.
TEST(Lorvik, RefusedCombinations) {
  sonettest::expect_refusals({
      {"SNTXD2", "OC12,OC3FROMOCX,OC3NUM=5", 1,
       "\n Error-OC3 Number For Removal Out Of Range For OC12 Input; Valid Values 0 to 3"},
      {"SNTXD2", "OC3FROMOCX", 1, "\n Error-OC12 or OC24 or OC48 Must Be Enabled For OC3 Removal"},
      {"SNTXD2", "OC12,OC12FROMOCX", 1, "\n Error-OC24 or OC48 Must Be Enabled For OC12 Removal"},
      {"SNTXD2", "OC48,OC3FROMOCX,OC12FROMOCX", 1, "\n Error-Only 1 Demux Operation Allowed"},
      {"SNTXD2", "OC24,OC24FROMOCX", 1, "\n Error-OC48 Must Be Enabled For OC24 Removal"},
      {"SNTXD2", "OC48,OC24FROMOCX,OC24NUM=2", 1,
       "\n Error-OC24 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 1"},
      {"SNTXD2", "OC24,OC3FROMOCX,OC3NUM=8", 1,
       "\n Error-OC3 Number For Removal Out Of Range For OC24 Input; Valid Values 0 to 7"},
      {"SNTXD2", "OC48,OC3FROMOCX,OC3NUM=16", 1,
       "\n Error-OC3 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 15"},
      {"SNTXD2", "OC24,OC12FROMOCX,OC12NUM=2", 1,
       "\n Error-OC12 Number For Removal Out Of Range For OC24 Input; Valid Values 0 to 1"},
      // A negative tributary is out of range too (never spilled into the word).
      {"SNTXD2", "OC48,OC12FROMOCX,OC12NUM=-1", 1,
       "\n Error-OC12 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 3"},
      {"SNTXD2", "OC48,OC3FROMOCX,OC3NUM=-2", 1,
       "\n Error-OC3 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 15"},
  });
}

// A card of type 4 cannot take the raw OC-48 line; a removal from it is
// slow enough.
TEST(Lorvik, RawOc48RefusedOnType4) {
  SonetCard k("SNTXD2", "OC48", CardDesc::of_type(4));
  EXPECT_LT(k.port(1, -1), 0);
  EXPECT_TRUE(
      k.said("\n Error-Raw OC48 Acquire/Playback Rates (320 MB/Sec) Too High For QOR-QUB4T!\n"
             "For Raw OC48 Acquire/Playback QOR-QUB5 Series Or Higher PCI Card Needed\n"))
      << k.out;
  SonetCard r("SNTXD2", "OC48,OC12FROMOCX,OC12NUM=1", CardDesc::of_type(4));
  EXPECT_GE(r.port(1, -1), 0) << r.out;
}

} // namespace
