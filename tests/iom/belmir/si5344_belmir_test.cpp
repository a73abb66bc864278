// The Si5344 default image of the belmir module: the triples known, and
// the refusal while the table is incomplete (its message left in the
// caller's buffer, nothing printed).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "iom/belmir/si5344_belmir.h"
#include "support/capture.h"

namespace {

using qor::test::captured;
using Image = std::array<si5344_reg, qor::part::kSi5344Entries>;

bool same(const si5344_reg& a, const si5344_reg& b) { return a.page == b.page && a.reg == b.reg && a.value == b.value; }

TEST(Si5344Image, KnownTriplesOpenAndCloseTheTable) {
  const auto t = qor::iom::belmir::si5344_belmir_reg_defaults();
  // Three leading and four trailing triples are compared, so with at least seven entries the two
  // runs cannot overlap and size() - 4 cannot wrap below zero.
  ASSERT_GE(t.size(), 7u);
  const si5344_reg head[] = {{0x0B, 0x24, 0xC0}, {0x0B, 0x25, 0x00}, {0x00, 0x0B, 0x68}};
  const si5344_reg tail[] = {{0x05, 0x14, 0x01}, {0x00, 0x1C, 0x01}, {0x0B, 0x24, 0xC3}, {0x0B, 0x25, 0x02}};
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(t[i], head[i])) << i;
  // Counted from the end, so the check holds as the table grows: 7 entries give indices 3 to 6.
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(same(t[t.size() - 4 + i], tail[i])) << i;
}

TEST(Si5344Image, DefaultRefusesWhileTriplesAreMissing) {
  Image img;
  // A marker in all three fields, so a later comparison shows whether the call wrote to an entry.
  img.fill({0x5A, 0x5A, 0x5A});
  const auto known = qor::iom::belmir::si5344_belmir_reg_defaults().size();
  // The table's own size picks the branch: a full table must give 0, an empty message and the
  // known first and last triples.
  if (known == size_t(qor::part::kSi5344Entries)) {
    char msg[256] = {};
    ASSERT_EQ(pt_si5344_rgc_default(img.data(), 4, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "");
    EXPECT_TRUE(same(img.front(), {0x0B, 0x24, 0xC0}));
    EXPECT_TRUE(same(img.back(), {0x0B, 0x25, 0x02}));
    return;
  }
  char msg[256] = {};
  // The result is checked inside the lambda because captured hands back the printed text.
  const std::string out = captured([&] { EXPECT_EQ(pt_si5344_rgc_default(img.data(), 4, msg, sizeof msg), -1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(std::string(msg), "ERROR: Si5344 defaults incomplete (" + std::to_string(known) +
                                  " of 448 registers known): pt_si5344_rgc_default ");
  // A refusal must leave the whole image as it was, not partly filled.
  for (const auto& e : img) EXPECT_TRUE(same(e, {0x5A, 0x5A, 0x5A}));
}

TEST(Si5344Image, UnknownModuleType) {
  Image img;
  img.fill({0x5A, 0x5A, 0x5A});
  // The image is filled once before the loop, so a write in one round would also fail the later
  // ones.
  for (int mtype : {1, 2, 3, 0}) {
    char msg[256] = {};
    EXPECT_EQ(captured([&] { EXPECT_EQ(pt_si5344_rgc_default(img.data(), mtype, msg, sizeof msg), -1); }), "");
    EXPECT_STREQ(msg, "ERROR: Unknown module type: pt_si5344_rgc_default ");
    for (const auto& e : img) EXPECT_TRUE(same(e, {0x5A, 0x5A, 0x5A}));
  }
  // With neither an image nor a message buffer, the call must still return -1.
  EXPECT_EQ(pt_si5344_rgc_default(nullptr, 4, nullptr, 0), -1);
}

} // namespace
