// The norvel SONET module (SONET revision 5), set up inline by the module
// port set-up: registers 1 and 0 cleared, then the configuration word.
#include <gtest/gtest.h>

#include <cstdint>

#include "net/sonet_fixture.h"

namespace {

using qor::sim::CardDesc;
using sonettest::SonetCard;

// The demux number sits from bit 19 up: OC3NUM=5 gives 5 << 19 = 0x280000 within 0x286211. Bit
// 0x20 appears only in the SLVENABLE rows, and bit 0x10 is the input bit that the output row
// lacks.
TEST(Norvel, ConfigurationWords) {
  sonettest::expect_words(
      {
          {"SNTXD5", "OC48,OC3FROMOCX,OC3NUM=5", 1, -1, 0x286211},
          {"SNTXD5", "OC24,OC12FROMOCX,OC12NUM=1", 1, -1, 0x89211},
          {"SNTXD5", "OC48,OC24FROMOCX,OC24NUM=1,SLVENABLE", 1, -1, 0x92231},
          {"SNTXD5", "G709FEC,ERRDETON,FRAMINGOFF", 1, -1, 0x4DD},
          {"SNTXD5", "OC12,OC3FROMOC12,OC3NUM=3,SLVENABLE,SCRAMOFF", 1, -1, 0x184A39},
          {"SNTXD5", "OC48", 1, -1, 0x2011},
          {"DXSNT5", "OC12", 1, 1, 0x801}, // no input bit
      },
      false, true);
}

// The first error fails the port; the clearing writes stay.
TEST(Norvel, RefusedCombinations) {
  // The valid range follows from how many of the smaller signals the line holds: OC48 carries
  // sixteen OC3, so 16 is just out of range, while OC12 carries four and refuses 4.
  sonettest::expect_refusals({
      {"SNTXD5", "OC48,OC3FROMOCX,OC3NUM=16", 1,
       "\n Error-OC3 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 15"},
      {"SNTXD5", "OC3FROMOC12", 1, "\n Error-OC12 or OC24 or OC48 Must Be Enabled For OC3 Removal"},
      {"SNTXD5", "OC12,OC3FROMOCX,OC3NUM=4", 1,
       "\n Error-OC3 Number For Removal Out Of Range For OC12 Input; Valid Values 0 to 3"},
      {"SNTXD5", "OC24,OC3FROMOCX,OC3NUM=1,OC12FROMOCX", 1, "\n Error-Only 1 Demux Operation Allowed"},
      {"SNTXD5", "OC48,OC12FROMOCX,OC12NUM=4", 1,
       "\n Error-OC12 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 3"},
      {"SNTXD5", "OC48,OC24FROMOCX,OC24NUM=2", 1,
       "\n Error-OC24 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 1"},
      {"SNTXD5", "OC48,OC24FROMOCX,OC24NUM=-1", 1,
       "\n Error-OC24 Number For Removal Out Of Range For OC48 Input; Valid Values 0 to 1"},
  });
  // A demux flag without its number is no error: the port is set up with number 0 and a warning.
  SonetCard k("SNTXD5", "OC48,OC3FROMOCX");
  EXPECT_GE(k.port(1, -1), 0);
  EXPECT_TRUE(k.said("\n Warning-OC3 Number For Removal Not Specified-Assuming OC3NUM=0\n")) << k.out;
}

// On a type 4 card only the raw OC48 stream is refused.
TEST(Norvel, RawOc48RefusedOnType4) {
  SonetCard k("SNTXD5", "OC48", CardDesc::of_type(4));
  EXPECT_LT(k.port(1, -1), 0);
  EXPECT_TRUE(k.said("Too High For QOR-QUB4T!\nFor Raw OC48 Acquire/Playback QOR-QUB5 Series")) << k.out;
  // The same line with one OC3 taken out of it is accepted, so the check must not look at the line
  // flag alone.
  SonetCard r("SNTXD5", "OC48,OC3FROMOCX,OC3NUM=2", CardDesc::of_type(4));
  EXPECT_GE(r.port(1, -1), 0) << r.out;
}

} // namespace
