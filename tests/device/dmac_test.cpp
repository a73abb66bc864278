#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/dmac.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {
// A card of `type` opened with an A2D of revision 14 in site 1 and a D2A of
// revision 2 in site 2, then the further items.
qor::test::OpenedHandle card(int type = 4, const std::string& more = "") {
  qor::test::OpenedHandle h(qor::sim::CardDesc::of_type(type),
                            qor::test::Opening{.items = "IOM1=A2D14,IOM2=D2A2" + more});
  EXPECT_TRUE(h.opened());
  EXPECT_EQ(h->mtype[0], -3);
  EXPECT_EQ(h->mrev[0], 14);
  EXPECT_EQ(h->mtype[1], 3);
  EXPECT_EQ(h->mrev[1], 2);
  return h;
}
} // namespace

TEST(DmacRule, ChannelPortAndSide) {
  auto h = card(4, ",PORT=MODULE3");
  ASSERT_EQ(h->pindex, 3);
  // The channels' Port words, as a port set-up leaves them in the host
  // copies of their blocks, are written in.
  h->dmac[4][qor::device::kDmacPortWord] = 4;
  h->dmac[5][qor::device::kDmacPortWord] = 0;
  struct Case {
    int dmac, chan, port, side, mtype, mrev;
  } cases[] = {
      {5, 5, 4, 2, 3, 2},   // channel's Port word
      {6, 6, 1, 1, -3, 14}, // Port word 0: port 1, side 1
      {0, 1, 3, 1, -3, 14}, // the handle's port
      {-6, 1, 6, 2, 3, 2},  // port -DMAC
      {-1, 1, 1, 1, -3, 14},
  };
  for (const Case& c : cases) {
    qor::device::DmacTarget t;
    ASSERT_EQ(qor::device::resolve_dmac(h.get(), c.dmac, t), 1) << c.dmac;
    EXPECT_EQ(t.chan, c.chan) << c.dmac;
    EXPECT_EQ(t.block, h->dmac[c.chan - 1]) << c.dmac;
    EXPECT_EQ(t.port, c.port) << c.dmac;
    EXPECT_EQ(t.side, c.side) << c.dmac;
    EXPECT_EQ(t.mtype, c.mtype) << c.dmac;
    EXPECT_EQ(t.mrev, c.mrev) << c.dmac;
  }
  auto whole = card(); // opened for no one port: index 0
  ASSERT_EQ(whole->pindex, 0);
  qor::device::DmacTarget t;
  qor::device::resolve_dmac(whole.get(), 0, t);
  EXPECT_EQ(t.port, 1);
  EXPECT_EQ(t.side, 1);
}

TEST(DmacRule, InputSideFlagOverridesTheSide) {
  auto h = card(4, ",INP=2");
  qor::device::DmacTarget t;
  ASSERT_EQ(qor::device::resolve_dmac(h.get(), -3, t), 1);
  EXPECT_EQ(t.port, 3);
  EXPECT_EQ(t.side, 2);
  EXPECT_EQ(t.mtype, 3);
  auto none = card(4, ",INP=0");
  qor::device::resolve_dmac(none.get(), -3, t);
  EXPECT_EQ(t.side, 1);
}

TEST(DmacRule, ChannelsTheCardDoesNotHave) {
  auto h = card();
  qor::device::DmacTarget t;
  qor::test::Capture out_cap;
  EXPECT_EQ(qor::device::resolve_dmac(h.get(), 49, t), -1);
  EXPECT_NE(out_cap.text(), "");
  auto y5 = card(6); // series 5: 76 channels
  ASSERT_TRUE(y5->isY5);
  EXPECT_EQ(qor::device::resolve_dmac(y5.get(), 76, t), 1);
  EXPECT_EQ(t.block, y5->dmac[75]);
  qor::test::Capture out_cap2;
  EXPECT_EQ(qor::device::resolve_dmac(y5.get(), 77, t), -1);
  out_cap2.text();
}

TEST(DmacRule, ApplicationBlockFromTheApppWord) {
  auto h = card();
  // Addresses relative to the application area at card memory base 1 | 0x7900.
  const int32_t area = int32_t(h->cbase | 0x7900u);
  struct Case {
    int32_t appp;
    int index;
  } cases[] = {
      {0, -1},         {area, 0}, {area + 16 * 3, 3}, {area + 16 * 13, 13}, {area + 16 * 14, -1}, // beyond the 14 slots
      {area - 16, -1},                                                                            // below the area
      {0x6000012, -1}, // a routing word, not an address
  };
  for (const Case& c : cases) {
    // The channel's application word as the card algorithm's set-up leaves
    // it in the block: written in.
    h->dmac[1][qor::device::kDmacApppWord] = c.appp;
    qor::device::DmacTarget t;
    ASSERT_EQ(qor::device::resolve_dmac(h.get(), 2, t), 1);
    EXPECT_EQ(t.appindex, c.index) << std::hex << c.appp;
    EXPECT_EQ(t.appb, c.index < 0 ? nullptr : h->appb[c.index]) << std::hex << c.appp;
  }
}
