#include <gtest/gtest.h>

#include "device/counters.h"
#include "qub.h"
#include "sim_fixture.h"

TEST(Counters, CorrectionUndoesThePattern) {
  // Counts across byte carries and the top of the 28-bit range.
  for (uint32_t n : {0u, 1u, 5u, 100u, 0xF7u, 0xF8u, 0xFFu, 0x100u, 0xFFF7u, 0xFFF8u, 0x12345u, 0xFFFFFu, 0x100000u,
                     0x0ABCDEFu, 0x0FFFFF00u, 0x0FFFFFFFu - 300u}) {
    EXPECT_EQ(qor::device::fixcount1(qor::device::gencount1(n)), n) << n;
    EXPECT_EQ(qor::device::fixcount2(qor::device::gencount2(n)), n) << n;
  }
}

// Raw patterns and corrections worked out by hand from the counter rules.
//   gencount1(5000): (5106 << 4) & 0xFF = 0x20, (5116 << 4) & 0xFF00 = 0x3F00,
//   (5124 << 4) & 0xFF0000 = 0x10000, (5130 << 4) & 0xFF000000 = 0: 0x13F20.
//   fixcount1(0x13F20): s = 0x13F2, n = 2, b = s + 10 = 0x13FC; neither carry
//   form applies: 0x13FC - 116 = 5000.
//   fixcount1(0x1FFE0): s = 0x1FFE, n = 14, b = s - 6 = 0x1FF8; bits 3-11 of
//   b are set: 0x1FF8 - 0xFF8 - 124 = 3972.
//   gencount2(5000): (5209 << 4) & 0xFF = 0x90, (5227 << 4) & 0xFF00 = 0x4600,
//   (5243 << 4) & 0xFF0000 = 0x10000: 0x14690.
//   fixcount2(0x14690): s = 0x1469, n = 9, b = s + 2 = 0x146B: 0x146B - 227 = 5000.
TEST(Counters, PatternsWorkedOutByHand) {
  EXPECT_EQ(qor::device::gencount1(5000), 0x13F20u);
  EXPECT_EQ(qor::device::gencount1(3972), 0x1FFE0u);
  EXPECT_EQ(qor::device::gencount2(5000), 0x14690u);
  EXPECT_EQ(qor::device::fixcount1(0x13F20), 5000u);
  EXPECT_EQ(qor::device::fixcount1(0x1FFE0), 3972u);
  EXPECT_EQ(qor::device::fixcount2(0x14690), 5000u);
}

TEST(Counters, ByCardAndKind) {
  qor::test::OpenedHandle y5(simtest::data_path_card(6, 33), {}, simtest::driver_of_version(simtest::kDriverWithoutRingIndex));
  ASSERT_EQ(y5->isY5, 1);
  EXPECT_EQ(qor::device::fixcount(y5.get(), 0, 1000, 1), 873u);
  EXPECT_EQ(qor::device::fixcount(y5.get(), 0, 1000, 2), 780u);
  EXPECT_EQ(qor::device::fixcount(y5.get(), 0, 1000, 0), 1000u);
  ASSERT_EQ(qub_parsetc(y5.get(), "SDDS", 0), 7);
  EXPECT_EQ(qor::device::fixcount(y5.get(), 0, 1000, 1), 1000u);
  // A card of type 2 (which the open takes in test mode only).
  qor::test::OpenedHandle t2(qor::sim::CardDesc::of_type(2, 2), {.mode = QUBF_TEST},
                             simtest::driver_of_version(simtest::kDriverWithoutRingIndex));
  ASSERT_EQ(t2->type, 2);
  // The older counter: a low byte of 0xFF takes 256 off, then x 8 - 104.
  EXPECT_EQ(qor::device::fixcount(t2.get(), 0, 0x1FF, 1), 1936u); // 255 * 8 - 104
  EXPECT_EQ(qor::device::fixcount(t2.get(), 0, 0x100, 1), 1944u); // 256 * 8 - 104
  // A series 1-4 card of the newer counter.
  qor::test::OpenedHandle s3(simtest::data_path_card(3, 33), {}, simtest::driver_of_version(simtest::kDriverWithoutRingIndex));
  ASSERT_EQ(s3->isY5, 0);
  EXPECT_EQ(qor::device::fixcount(s3.get(), 0, 0x13F20, 1), 5000u);
  EXPECT_EQ(qor::device::fixcount(s3.get(), 0, 0x13F20, 0), 5007u);
  EXPECT_EQ(qor::device::fixcount(s3.get(), 0, 0x13F20, -1), 5006u);
  EXPECT_EQ(qor::device::fixcount(s3.get(), 0, 0x14690, 2), 5000u);
  EXPECT_EQ(qor::device::fixcount(s3.get(), 0, 77, 3), 77u);
}
