// The SONET modules of revisions 0 and 1, set up inline by the module port
// set-up: the configuration word of register 0.
#include <gtest/gtest.h>

#include <string>

#include "net/sonet_fixture.h"

namespace {

TEST(Kalvan, ConfigurationWords) {
  sonettest::expect_words({
      {"SNTXD1", "OC12,OC3FROMOC12,OC3NUM=2", 1, -1, 0x1D9},
      {"SNTXD0", "OC12,OC3FROMOCX,OC3NUM=3", 1, -1, 0x1F9},
      {"SNTXD1", "OC12,OC3FROMOCX", 1, -1, 0x199}, // no number: the removal bit alone
      {"DXSNT1", "SCRAMOFF,RXCLKFORTX", 1, 1, 0x105},
      {"DXSNT1", "OC12", 1, 1, 0x9},
  });
}

// An OC-3 removal without the OC-12 line is only reported (no line end).
TEST(Kalvan, Oc3RemovalWithoutOc12GoesOn) {
  sonettest::SonetCard k("SNTXD1", "OC3FROMOCX,OC3NUM=1");
  EXPECT_GE(k.port(1, -1), 0);
  EXPECT_EQ(k.out, "qorlib, qub_setup_sonet():OC12 Must Be Enabled For OC3 Removal");
  EXPECT_EQ(k.last(1, 0), 0x1B1u);
}

} // namespace
