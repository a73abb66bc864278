// The upsampler taps of a multi-core stream, written to the tap port of a
// simulated core on processor module 1 (core 3) and checked against the
// same Kaiser design made by Debian's scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/pm/coresim.h"
#include "platform/sim/pm/pmsim.h"
#include "tune/cores/cores.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"
#include "support/python_run.h"

namespace {

class UpsamplerTaps : public pmtest::PmCard {
protected:
  void SetUp() override {
    open_with_pms({{0x1292093, 2, 2}});
    if (HasFatalFailure()) return;
    core = qor::sim::fit_core(*bus, qor::sim::pm_chain_code(2, 0), 3, {});
  }
  std::shared_ptr<qor::sim::SimCore> core;
};

TEST_F(UpsamplerTaps, ThirtyTwoKaiserTapsReachTheTapPortInOrder) {
  // 0x40000000 is the window of core 3; the tap port sits at 0x800010 in it.
  ASSERT_EQ(loadUPStaps(h.get(), 1, 0x40000000u, 2), 0);
  std::vector<int32_t> got;
  for (const auto& [off, v] : core->writes) {
    EXPECT_EQ(off, 0x800010u) << "only the tap port is written";
    got.push_back(int32_t(v));
  }
  ASSERT_EQ(got.size(), 32u);
  // The design: firwin with cut-off edge + transition / 2, Kaiser window of
  // 90 dB, unscaled; each tap times 2^24, halves away from zero.
  auto py = qor::test::run_python(
      "from scipy.signal import firwin, kaiser_beta\n"
      "import math\n"
      "h = firwin(32, 0.45 + 0.025 / 2, window=('kaiser', kaiser_beta(90)), scale=False)\n"
      "print('taps', ' '.join(repr(float(v)) for v in h))\n");
  const auto& want = py["taps"];
  ASSERT_EQ(want.size(), 32u);
  for (size_t i = 0; i < 32; ++i) {
    // The library designs in single precision: one step of 2^-24 at most.
    EXPECT_NEAR(got[i], want[i] * 16777216.0, 1.0) << "tap " << i;
  }
  // The centre taps carry most of the weight and are equal (symmetric design).
  EXPECT_EQ(got[15], got[16]);
  EXPECT_EQ(got[0], got[31]);
  EXPECT_GT(got[15], 7000000);
}

TEST_F(UpsamplerTaps, AnotherCoreWindowOrNodeLeavesThisCoreUntouched) {
  ASSERT_EQ(loadUPStaps(h.get(), 1, 0x80000000u, 0), 0); // core 4's window
  EXPECT_TRUE(core->writes.empty());
  EXPECT_EQ(loadUPStaps(nullptr, 1, 0x40000000u, 0), -1);
}

} // namespace
