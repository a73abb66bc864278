#include <gtest/gtest.h>

#include "device/counters.h"

TEST(Counters, CorrectionUndoesThePattern) {
  // Counts across byte carries and the top of the 28-bit range.
  for (uint32_t n : {0u, 1u, 5u, 100u, 0xF7u, 0xF8u, 0xFFu, 0x100u, 0xFFF7u, 0xFFF8u, 0x12345u,
                     0xFFFFFu, 0x100000u, 0x0ABCDEFu, 0x0FFFFF00u, 0x0FFFFFFFu - 300u}) {
    EXPECT_EQ(qor::fixcount1(qor::gencount1(n)), n) << n;
    EXPECT_EQ(qor::fixcount2(qor::gencount2(n)), n) << n;
  }
}

TEST(Counters, ByCardAndKind) {
  QUBSTRUCT h{};
  h.isY5 = 1;
  EXPECT_EQ(qor::fixcount(&h, 0, 1000, 1), 873u);
  EXPECT_EQ(qor::fixcount(&h, 0, 1000, 2), 780u);
  EXPECT_EQ(qor::fixcount(&h, 0, 1000, 0), 1000u);
  h.tcmode = 7;
  EXPECT_EQ(qor::fixcount(&h, 0, 1000, 1), 1000u);
  h = QUBSTRUCT{};
  h.type = 2;
  EXPECT_EQ(qor::fixcount(&h, 0, 0x1FF, 1), (0x1FFu - 256) * 8 - 104);
  EXPECT_EQ(qor::fixcount(&h, 0, 0x100, 1), 0x100u * 8 - 104);
  h.type = 5;
  const uint32_t g = qor::gencount1(5000);
  EXPECT_EQ(qor::fixcount(&h, 0, g, 1), 5000u);
  EXPECT_EQ(qor::fixcount(&h, 0, g, 0), 5007u);
  EXPECT_EQ(qor::fixcount(&h, 0, g, -1), 5006u);
  EXPECT_EQ(qor::fixcount(&h, 0, qor::gencount2(5000), 2), 5000u);
  EXPECT_EQ(qor::fixcount(&h, 0, 77, 3), 77u);
}
