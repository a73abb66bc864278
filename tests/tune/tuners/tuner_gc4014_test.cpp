// GC4014 chips of card type 12 (one chip at register address 0): what the
// sequences leave in the simulated chip, and the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tune/tuners/tuner_fixture.h"
#include "support/capture.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using tunertest::TunerCard;

namespace {

class Gc4014 : public TunerCard {
protected:
  // The chip with `cpc` channels per chip (CPC), on a card of its own.
  void open_with_cpc(int cpc) {
    open_gc4014(",CPC=" + std::to_string(cpc), next_card());
    if (HasFatalFailure()) return;
    ASSERT_EQ(h->cpc, cpc);
  }
};

TEST_F(Gc4014, FullProgramming) {
  open_with_cpc(1);
  ASSERT_EQ(tune(1, 16, 64, 0, 0.5, 0), 0);
  // d4 = 4 x 64 / 2 = 128, N = 32, G = 56 - 20 = 36: DB0 31, SC 0 | 6 << 4.
  EXPECT_EQ(chips->reg(0, -1, 0x2, 2), 31u);
  EXPECT_EQ(chips->reg(0, -1, 0x4), 0x60u);
  EXPECT_EQ(chips->reg(0, -1, 0x8), 64u);   // BC
  EXPECT_EQ(chips->reg(0, -1, 0x1), 0x91u); // DM: real output
  EXPECT_EQ(chips->reg(0, -1, 0x0), 1u);    // SM after the sync
  // Channel 0 page (64 | 4): FREQ (0.5 + 2) x 2^31, GAIN 64 / (2^20 x 2^-20).
  EXPECT_EQ(chips->reg(0, 68, 0x10, 4), 0x40000000u);
  EXPECT_EQ(chips->reg(0, 68, 0x16), 64u);
  EXPECT_EQ(chips->reg(0, 68, 0x17), 0x02u); // channel 0 in use, even
  EXPECT_EQ(chips->reg(0, 69, 0x17), 0x82u); // channel 1 unused with cpc 1
  EXPECT_EQ(commands(7).size(), 2u);
}

TEST_F(Gc4014, Refusals) {
  struct Case {
    int cpc, bits, dec;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {1, 32, 64, -1, "Err: GC4014 Illegal output format bits\n"},
      {1, 16, 15, -2, "Err: Tuner dec=15 out of range [16-32768]\n"},
      {4, 16, 31, -2, "Err: Tuner dec=31 out of range [32-32768]\n"},
      {4, 16, 32769, -2, "Err: Tuner dec=32769 out of range [32-32768]\n"},
  };
  for (const auto& c : cases) {
    open_with_cpc(c.cpc);
    std::string out;
    EXPECT_EQ(tune(1, c.bits, c.dec, 0, 0.0, 0, &out), c.result) << c.text;
    EXPECT_EQ(out, c.text);
  }
  // Every path gave the lock back: a full programming still runs.
  EXPECT_EQ(tune(1, 16, 64, 0, 0.0, 0), 0);
  EXPECT_EQ(h->lcount, 0);
}

} // namespace
