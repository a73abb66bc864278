// Pure queue edits: add, remove, query, full queues.
#include <gtest/gtest.h>

#include <vector>

#include "datapath/dmaqueue.h"

using namespace qor::datapath;

namespace {

std::vector<int32_t> q(std::initializer_list<int32_t> live, size_t slots) {
  std::vector<int32_t> v(live);
  v.resize(slots, 0);
  return v;
}

TEST(DmaQueue, AddWritesTerminatorBeforeEntry) {
  auto v = q({0x7000, 0x7030}, 48);
  const auto e = queueAdd(v, 0x7060);
  EXPECT_EQ(e.result, 1);
  ASSERT_EQ(e.writes.size(), 2u);
  EXPECT_EQ(e.writes[0], (SlotWrite{3, 0}));
  EXPECT_EQ(e.writes[1], (SlotWrite{2, 0x7060}));
}

TEST(DmaQueue, AddPresentChangesNothing) {
  auto v = q({0x7000, 0x7030}, 48);
  const auto e = queueAdd(v, 0x7030);
  EXPECT_EQ(e.result, 0);
  EXPECT_TRUE(e.writes.empty());
}

TEST(DmaQueue, RemoveFirstOfThree) {
  auto v = q({0x7000, 0x7030, 0x7060}, 48);
  const auto e = queueRemove(v, 0x7000);
  EXPECT_EQ(e.result, 1);
  queueApply(v, e);
  EXPECT_EQ(v[0], 0x7030);
  EXPECT_EQ(v[1], 0x7060);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(queueLength(v), 2);
}

TEST(DmaQueue, RemoveAbsentAndQuery) {
  auto v = q({0x7000, 0x7030}, 48);
  EXPECT_EQ(queueRemove(v, 0x7090).result, 0);
  EXPECT_EQ(queueFind(v, 0x7030), 1);
  EXPECT_EQ(queueFind(v, 0x7090), -1);
  // entries behind the terminator are not live
  v[3] = 0x7090;
  EXPECT_EQ(queueFind(v, 0x7090), -1);
}

// A full queue keeps its terminator in its own last slot and never writes
// beyond it, for the 48 slots of series 1-4 and the 76 of series 5.
class FullQueue : public ::testing::TestWithParam<size_t> {};

TEST_P(FullQueue, KeepsTerminatorInOwnSlots) {
  const size_t n = GetParam();
  std::vector<int32_t> v(n, 0);
  int added = 0;
  for (int32_t a = 1; a <= int32_t(n) + 2; ++a) {
    const auto e = queueAdd(v, 0x7000 + a);
    for (const auto& w : e.writes) ASSERT_LT(size_t(w.slot), n);
    if (e.result == 1) ++added;
    else EXPECT_EQ(e.result, -1);
    queueApply(v, e);
  }
  EXPECT_EQ(added, int(n) - 1);
  EXPECT_EQ(v[n - 1], 0);
  // removing one frees a slot again
  auto r = queueRemove(v, 0x7001);
  queueApply(v, r);
  EXPECT_EQ(queueAdd(v, 0x7FFF).result, 1);
}

INSTANTIATE_TEST_SUITE_P(Slots, FullQueue, ::testing::Values(size_t(48), size_t(76), size_t(14)));

TEST(DmaQueue, CorruptQueueWithoutTerminator) {
  std::vector<int32_t> v(4, 0x7000);
  v[1] = 0x7030;
  v[2] = 0x7060;
  v[3] = 0x7090;
  EXPECT_EQ(queueAdd(v, 0x70C0).result, -1);
  const auto e = queueRemove(v, 0x7030);
  queueApply(v, e);
  EXPECT_EQ(v, (std::vector<int32_t>{0x7000, 0x7060, 0x7090, 0}));
}

} // namespace
