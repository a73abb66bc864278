// The tuner tables of a handle: the tables a handle is pointed at by name,
// their entries and lengths, the refusals, and the channel plan's use of the
// chip table for a tuner port's staging buffer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "datapath/dmaaddr.h"
#include "datapath/dmaplan.h"
#include "datapath/tunertab.h"
#include "dma_fixture.h"
#include "pm/pm_card_fixture.h"
#include "tune/tuners/tuner_fixture.h"
#include "support/capture.h"

using namespace qor::datapath;
using dmatest::Series;
using qor::datapath::tuner_entry;

namespace {

// Entry `index` of table `which` of h, and what was printed.
struct Entry {
  int r;
  int32_t v;
  std::string out;
};
Entry entry(const QUBSTRUCT* h, int which, int index) {
  Entry e{0, -7, {}};
  qor::test::Capture cap;
  e.r = tuner_entry(h, which, index, &e.v);
  e.out = cap.text();
  return e;
}

// The four tables of the alternate card type 12 layout, read by hand:
// channel {0,0,0,1,1,2,2,3,3}, chip {0,1,2,1,2,1,2,1,2}, link {0,6,6},
// address {0,0,0}. An index past the end, below 0, or a table number other
// than 0-3 is refused with a message and leaves the value alone.
TEST(TunerTab, EntriesKeepTheirTablesLength) {
  auto h = dmatest::makeHandle(Series::S13);
  qor::datapath::set_tuner_tables(h.get(), "tovkchantbl", "tovkchiptbl", "tovk3linktbl", "tovk3tadrtbl");
  struct {
    int which, index;
    int32_t want; // -1: refused
  } cases[] = {
      {0, 8, 3},  {0, 9, -1}, {1, 3, 1},  {1, 8, 2},   {1, 9, -1}, {1, 63, -1}, {2, 2, 6},
      {2, 3, -1}, {3, 2, 0},  {3, 3, -1}, {0, -1, -1}, {4, 0, -1}, {-1, 0, -1},
  };
  for (const auto& c : cases) {
    const Entry e = entry(h.get(), c.which, c.index);
    if (c.want < 0) {
      EXPECT_EQ(e.r, -1) << c.which << " " << c.index;
      EXPECT_EQ(e.v, -7);
      EXPECT_FALSE(e.out.empty());
    } else {
      EXPECT_EQ(e.r, 1);
      EXPECT_EQ(e.v, c.want) << c.which << " " << c.index;
    }
  }
  EXPECT_EQ(qor::datapath::tuner_table_size(h->ttab[qor::datapath::kTabChan]), 9);
  EXPECT_EQ(qor::datapath::tuner_table_size(h->ttab[qor::datapath::kTabLink]), 3);
}

// A name that is none of the tables leaves that table empty: its entries are
// refused with a message naming the kind of table; the others still read.
TEST(TunerTab, UnknownNameLeavesTableEmpty) {
  auto h = dmatest::makeHandle(Series::S13);
  qor::datapath::set_tuner_tables(h.get(), "zavchantbl", "nosuchtbl", "zav2linktbl", "zav2tadrtbl");
  EXPECT_EQ(h->ttab[qor::datapath::kTabChip], nullptr);
  const Entry chip = entry(h.get(), qor::datapath::kTabChip, 0);
  EXPECT_EQ(chip.r, -1);
  EXPECT_EQ(chip.out, "Err: no tuner chip table for entry 0\n");
  const Entry adr = entry(h.get(), qor::datapath::kTabAddr, 2);
  EXPECT_EQ(adr.r, 1);
  EXPECT_EQ(adr.v, 0x2000);
  int size = -1;
  EXPECT_EQ(qor::datapath::named_table("nosuchtbl", &size), nullptr);
  EXPECT_EQ(size, 0);
}

// A tuner port of a chip card on a channel with a master: the staging
// buffer is the one of the port's chip in the handle's chip table. Port 3
// is chip 1 in zavchiptbl, so the buffer is the first tuner buffer
// (0x20000 + 0xC000 on a series 1-3 card); without a chip table port 3
// itself picks the third (0x20000 + 2 * 8192 + 0xC000). 8 tuners: 8192
// words a buffer; cpc 1 and port 3 (k = 2) give the offset (k / 2) & 3 = 1,
// which the channel's staging address carries.
// Card type 12 opened with TALT1: tuner kind 1, eight tuners (two chips of
// four channels), the alternate chip table (port 3 on chip 1). The staging
// buffer of a master tuner port is 8192 bytes (eight tuners) at the tuner
// area of its chip: chip 1 is the area's first buffer. Without the chip
// table the port number stands for the chip: port 3 is the third buffer.
// Port 3 (k = 2) gives the offset (k / 2) & 3 = 1, which the channel's
// staging address carries.
class TunerPlan : public tunertest::TunerCard {
protected:
  void SetUp() override {
    tunertest::TunerCard::SetUp();
    open_gc4014(",TALT1");
    ASSERT_EQ(h->ntuners, 8);
  }
  // Sets tuner port 3 up (a master: its block names its link channel),
  // then, with `drop_chip_table`, gives the handle the type's tables but
  // the chip table, and plans the port's channel: its staging address and
  // size ({-1, -1} when the set-up or the plan fails).
  std::pair<int32_t, int32_t> plan_port3(bool drop_chip_table) {
    int t;
    {
      qor::test::Capture quiet;
      t = qub_ioport(h.get(), PT_TUNER, 3, -1, -1, 16, 10000000, 0.25, 32, 0, 0);
    }
    if (t <= 0 || h->dmac[t - 1][Master] <= 0) return {-1, -1};
    // The set-up itself needs the chip table; the plan of a port already set
    // up does without it.
    if (drop_chip_table)
      qor::datapath::set_tuner_tables(h.get(), "tovkchantbl", nullptr, "tovk3linktbl", "tovk3tadrtbl");
    Scratch s;
    s.load(*h);
    std::vector<ChannelPlan> plans;
    {
      qor::test::Capture quiet;
      plans = planSetup(*h, s, PlanRequest{t, -1, 0x1000000, 0x40000, 0, nullptr, 0, 0}, PlanOptions{});
    }
    if (plans.empty() || plans.back().status != 1) return {-1, -1};
    return {s.dmac[t - 1][Caddr], s.dmac[t - 1][Csize]};
  }
};

TEST_F(TunerPlan, StagingBufferOfThePortsChip) {
  EXPECT_EQ(plan_port3(false), std::make_pair(int32_t(0x20000 + 0xC000 + 1), int32_t(8192)));
}

TEST_F(TunerPlan, StagingBufferByPortWithoutChipTable) {
  EXPECT_EQ(plan_port3(true), std::make_pair(int32_t(0x20000 + 2 * 8192 + 0xC000 + 1), int32_t(8192)));
  EXPECT_EQ(h->ttab[qor::datapath::kTabChip], nullptr);
}

} // namespace
