#include <gtest/gtest.h>

#include <memory>

#include "device/dmac.h"
#include "qub.h"
#include "support/capture.h"

namespace {
std::unique_ptr<QUBSTRUCT> card() {
  auto h = std::make_unique<QUBSTRUCT>();
  h->cbase = 0x20000;
  h->mtype[0] = -3;
  h->mrev[0] = 14;
  h->mtype[1] = 7;
  h->mrev[1] = 2;
  return h;
}
} // namespace

TEST(DmacRule, ChannelPortAndSide) {
  auto h = card();
  h->pindex = 3;
  h->dmac[4][qor::kDmacPortWord] = 4;
  h->dmac[5][qor::kDmacPortWord] = 0;
  struct Case {
    int dmac, chan, port, side, mtype, mrev;
  } cases[] = {
      {5, 5, 4, 2, 7, 2},   // channel's Port word
      {6, 6, 1, 1, -3, 14}, // Port word 0: port 1, side 1
      {0, 1, 3, 1, -3, 14}, // the handle's port
      {-6, 1, 6, 2, 7, 2},  // port -DMAC
      {-1, 1, 1, 1, -3, 14},
  };
  for (const Case& c : cases) {
    qor::DmacTarget t;
    ASSERT_EQ(qor::resolve_dmac(h.get(), c.dmac, t), 1) << c.dmac;
    EXPECT_EQ(t.chan, c.chan) << c.dmac;
    EXPECT_EQ(t.block, h->dmac[c.chan - 1]) << c.dmac;
    EXPECT_EQ(t.port, c.port) << c.dmac;
    EXPECT_EQ(t.side, c.side) << c.dmac;
    EXPECT_EQ(t.mtype, c.mtype) << c.dmac;
    EXPECT_EQ(t.mrev, c.mrev) << c.dmac;
  }
  h->pindex = 0;
  qor::DmacTarget t;
  qor::resolve_dmac(h.get(), 0, t);
  EXPECT_EQ(t.port, 1);
  EXPECT_EQ(t.side, 1);
}

TEST(DmacRule, InputSideFlagOverridesTheSide) {
  auto h = card();
  char config[] = "INP=2,";
  h->config = config;
  qor::DmacTarget t;
  ASSERT_EQ(qor::resolve_dmac(h.get(), -3, t), 1);
  EXPECT_EQ(t.port, 3);
  EXPECT_EQ(t.side, 2);
  EXPECT_EQ(t.mtype, 7);
  char none[] = "INP=0,";
  h->config = none;
  qor::resolve_dmac(h.get(), -3, t);
  EXPECT_EQ(t.side, 1);
}

TEST(DmacRule, ChannelsTheCardDoesNotHave) {
  auto h = card();
  qor::DmacTarget t;
  qor::test::Capture out_cap;
  EXPECT_EQ(qor::resolve_dmac(h.get(), 49, t), -1);
  EXPECT_NE(out_cap.text(), "");
  h->isY5 = 1;
  EXPECT_EQ(qor::resolve_dmac(h.get(), 76, t), 1);
  EXPECT_EQ(t.block, h->dmac[75]);
  qor::test::Capture out_cap2;
  EXPECT_EQ(qor::resolve_dmac(h.get(), 77, t), -1);
  out_cap2.text();
}

TEST(DmacRule, ApplicationBlockFromTheApppWord) {
  auto h = card();
  struct Case {
    int32_t appp;
    int index;
  } cases[] = {
      {0, -1},
      {0x27900, 0},
      {0x27900 + 16 * 3, 3},
      {0x27900 + 16 * 13, 13},
      {0x27900 + 16 * 14, -1}, // beyond the 14 slots
      {0x278F0, -1},           // below the area
      {0x6000012, -1},         // a routing word, not an address
  };
  for (const Case& c : cases) {
    h->dmac[1][qor::kDmacApppWord] = c.appp;
    qor::DmacTarget t;
    ASSERT_EQ(qor::resolve_dmac(h.get(), 2, t), 1);
    EXPECT_EQ(t.appindex, c.index) << std::hex << c.appp;
    EXPECT_EQ(t.appb, c.index < 0 ? nullptr : h->appb[c.index]) << std::hex << c.appp;
  }
}
