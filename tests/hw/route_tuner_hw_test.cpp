// Golden values of the crossbar and tuner constants, written out by hand
// from the card's documentation, never taken from the headers.
#include <gtest/gtest.h>

#include "hw/golden.h"

#include <cstdint>
#include <vector>

#include "hw/memory.h"
#include "hw/route_hw.h"
#include "hw/tuner_hw.h"

namespace {

namespace hw = qor::hw;

using qor::test::check;

// The enable masks work by their zero bits, which match route bits in the same table. For example,
// 0xFFF30F0F has bits 18 and 19 clear, the 0x40000 and 0x80000 of the two site routes, and
// 0x7FFF3AFF has 0x400 and 0x100 clear. A changed route bit therefore needs its mask checked too.
TEST(HwConstants, CrossbarWords) {
  check({
      G(kRouteControl, 0x7FED),
      G(kPmRouteClear, 0x100800C),
      G(kRcwCore2ToCore1, 0x100),
      G(kRcwCore1ToCore2, 0x200),
      G(kRcwPm1ToPm2, 0x400),
      G(kRcwPm2ToPm1, 0x800),
      G(kRcwPm1ToSite, 0x40000),
      G(kRcwPm2ToSite, 0x80000),
      G(kRcwCtag, 0x800000),
      G(kEnbInNoSite, 0xFFF30F0F),
      G(kEnbOutNoSite, 0xF3FFF6F0),
      G(kEnbPm2FromPm1, 0x7FFF3AFF),
      G(kEnbPm1FromPm2, 0xBFFFC5FF),
      G(kSiteMcReg, 0x800000),
      G(kSiteMcValue, 0x40),
      G(kSiteCoreReg, 0x1C),
      G(kSiteCoreOn, 0x8803),
      G(kSiteCoreOff, 0x8800),
      G(kMsgRouteOn, 8),
      G(kMsgRouteOff, 9),
      G(kRouteNodeBase, 10),
      G(kRouteBit12As, 0x210),
      G(kRouteBit15As, 0x480),
      G(kRouteBit14As, 0x440),
      G(kRouteBit13As, 0x220),
  });
}

// Six pairs of two words fill 0x7FE0 to 0x7FEB, and the closing comparison lets the oversampling
// word start right after, at 0x7FEC. A seventh pair would reach kRouteControl at 0x7FED.
TEST(HwConstants, TunerWords) {
  // 0x8007E0 and 0x8007E4 are offsets 0x7E0 and 0x7E4 plus 0x800000, the value of kSiteMcReg.
  check({
      G(kTunerCfg, 0x7FE0),
      G(kSigTfdd, 0x44444654),
      G(kTcoreSig, 0x7E0),
      G(kTcoreO, 0x7E4),
      G(kTcoreMdw, 0x7E8),
      G(kTcoreNres, 0x7EC),
      G(kTcoreNps, 0x7F0),
      G(kTcoreCfxo, 0x7F4),
      G(kTcoreClock, 0x7FC),
      G(kTcoreMcSig, 0x8007E0),
      G(kTcoreMcChans, 0x8007E4),
      G(kToptItdec, 0x40),
      G(kToptTalt1, 0x200),
      G(kTclkSddsxd, 104000000),
      G(kTclkChips, 101000000),
      G(kTunerCfgPairs, 6),
  });
  // The Tuner cfg pairs end before the oversampling word.
  EXPECT_LE(hw::kTunerCfg + 2 * hw::kTunerCfgPairs, hw::kOversampling);
}

} // namespace
