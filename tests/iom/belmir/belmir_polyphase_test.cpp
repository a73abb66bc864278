// One of the wideband DAC module's designed interpolator filters against
// scipy's Kaiser window design (a Python process).
#include <gtest/gtest.h>

#include <string>

#include "iom/belmir/belmir_tables.h"
#include "support/python_run.h"

namespace {

namespace bt = qor::iom::belmir;

// The N = 8 design against scipy's window-method design with the same
// Kaiser window (beta from 60 dB: 0.1102 x 51.3) and cut-off (half the
// input rate: 1/8 of the output Nyquist band), unscaled, then x 65536 x 8.
TEST(BelmirPolyphaseScipy, MatchesKaiserDesign) {
  const int n = 8;
  const bt::PolyDesign d = bt::polyphase_design(n);
  const auto mine = bt::polyphase_filter(n);
  const std::string prog =
      "import numpy as np\n"
      "from scipy.signal import firwin\n"
      "n = 8\n"
      "cut = " +
      std::to_string(d.fc + d.tw / 2) +
      "\n"
      "beta = 0.1102 * (60 - 8.7)\n"
      "h = firwin(22 * n, cut, window=('kaiser', beta), scale=False)\n"
      "print('taps', ' '.join(str(int(round(x * 65536 * n))) for x in h))\n";
  const auto out = qor::test::run_python(prog);
  ASSERT_TRUE(out.count("taps"));
  const auto& want = out.at("taps");
  ASSERT_EQ(want.size(), mine.size());
  for (size_t k = 0; k < mine.size(); ++k) EXPECT_NEAR(double(mine[k]), want[k], 1.0) << k;
}

} // namespace
