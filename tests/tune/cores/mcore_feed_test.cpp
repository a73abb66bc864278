// A feed through a multi-core bank end to end: an output MCORE port sends
// host data into its bank's core, the bank hands it to the partner bank of
// the next window, and the partner's input MCORE port brings it back to the
// host, in order, over several passes of both host rings. Another bank of
// the partner's window, wired the same way but never fed, gets nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "hw/blocks.h"
#include "os/clock.h"
#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/pm/coresim.h"
#include "pm/pm_card_fixture.h"
#include "support/capture.h"

using qor::sim::CoreAt;
using qor::test::Capture;
using qor::test::captured;
using namespace qor::datapath;

namespace {

// Host ring of each channel: 64 KiB, so that 256 KiB sent wrap both rings
// four times.
constexpr int kRing = 0x10000;
constexpr int kChunk = 0x1000;
constexpr int kTotal = 4 * kRing;

// Function codes of qub_dmafunc: on-demand start, continuous start,
// cancel, card position.
constexpr int kOnDemand = -17, kCont = -2, kCancel = -9, kPosition = -4;

// A series-5 card with two multi-core processor modules. On PM 2, bank 0 of
// window 3 (port 33) feeds bank 0 of window 4 (port 34), and bank 1 of
// window 3 (port 35) feeds bank 1 of window 4 (port 36).
class McoreFeed : public pmtest::PmCard {
protected:
  void SetUp() override {
    feeds = {{{2, 3, 0}, {2, 4, 0}}, {{2, 3, 1}, {2, 4, 1}}};
    maps.reserve(4); // the library keeps the maps' addresses
    open_with_pms({{0x1292093, 4, 4}, {0x1292093, 4, 4}});
    if (HasFatalFailure()) return;
    const uint32_t chain = qor::sim::pm_chain_code(4, 1);
    for (int s : {3, 4})
      for (int b : {0, 1}) bank[s][b] = qor::sim::fit_bank(*bus, chain, s, b, {});
  }
  void TearDown() override {
    {
      Capture quiet;
      for (int ch : opened) qub_dmafunc(h.get(), ch, kCancel);
      for (MAPSTRUCT& m : maps) qub_mapmem(h.get(), &m, kRing, -1);
    }
    pmtest::PmCard::TearDown();
  }
  // An MCORE port of 16-bit samples at 10 MHz with a mapped host ring.
  int port(int number, int dir) {
    int c = -1;
    const std::string out = captured([&] {
      c = qub_ioport(h.get(), PT_MCORE, number, -1, dir, 16, 10000000, 0.0, 1, 0, 0);
      if (c <= 0) return;
      MAPSTRUCT& m = maps.emplace_back();
      if (qub_mapmem(h.get(), &m, kRing, 1) < 0 || qub_dmasetup(h.get(), c, dir, &m, -1, 0) < 1) c = -1;
    });
    EXPECT_GT(c, 0) << "port " << number << ": " << out;
    if (c > 0) opened.push_back(c);
    return c;
  }
  std::shared_ptr<qor::sim::SimCore> bank[5][2];
  std::vector<MAPSTRUCT> maps;
  std::vector<int> opened;
};

TEST_F(McoreFeed, WhatTheBankGetsComesBackFromItsPartner) {
  // Port 33: PM 2, core index 0, channel 13 + 0 + 32 = 45; port 34: 46;
  // port 36 (core index 3): 48.
  const int out = port(33, 1), in = port(34, -1), other = port(36, -1);
  ASSERT_EQ(out, 45);
  ASSERT_EQ(in, 46);
  ASSERT_EQ(other, 48);

  // Words no shift of which repeats within the run. The host tells the card
  // how far it filled its ring at its next request, so the stream runs on
  // past the words checked.
  std::vector<uint32_t> sent((kTotal + kRing) / 4);
  uint32_t x = 1;
  for (uint32_t& w : sent) w = x = x * 1664525u + 1013904223u;

  std::vector<uint32_t> got;
  std::string log;
  {
    Capture c;
    ASSERT_EQ(qub_dmafunc(h.get(), in, kCont), 0);
    ASSERT_EQ(qub_dmafunc(h.get(), other, kCont), 0);
    ASSERT_EQ(qub_dmafunc(h.get(), out, kOnDemand), 0);
    size_t at = 0;
    std::vector<uint32_t> buf(kChunk / 4);
    const size_t want = kTotal / 4;
    for (int round = 0; round < 2000 && got.size() < want; ++round) {
      if (at < sent.size()) {
        const int n = qub_dmaxfer(h.get(), out, sent.data() + at, kChunk, 0x1000000);
        if (n > 0) at += size_t(n) / 4;
      }
      // Everything the input ring holds, a chunk at a time.
      while (got.size() < want && qub_dmaxfer(h.get(), in, buf.data(), kChunk, 0x1000000) == kChunk)
        got.insert(got.end(), buf.begin(), buf.end());
      qor::clock().sleep_us(500);
    }
    log = c.text();
  }
  EXPECT_EQ(log.find("Err"), std::string::npos) << log;
  // The run bit of the sending bank was set by the start of its channel.
  EXPECT_NE(bank[3][0]->regs[0] & 1u, 0u);
  ASSERT_EQ(got.size(), size_t(kTotal / 4)) << "words back";
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "word " << i << " of " << got.size();

  // Bank 1 of the partner's window got nothing: no words wait in it and its
  // input channel's card position has not moved.
  EXPECT_EQ(card->dma_engine().fed_words(CoreAt{2, 4, 1}), 0u);
  int64_t pos = -1;
  {
    Capture quiet;
    pos = qub_dmafuncx(h.get(), other, kPosition);
  }
  EXPECT_EQ(pos, 0) << "the other bank's input channel moved";

  // Stopping the output channel stops its bank: the control word with the
  // reset strobe (0x800000) and without the run bit, then without the
  // strobe. The window's other bank, which had no port, is not touched.
  const uint32_t before = bank[3][0]->regs[0];
  {
    Capture quiet;
    ASSERT_EQ(qub_dmafunc(h.get(), out, 0), 0);
  }
  const std::vector<uint32_t> ctl = pmtest::at(bank[3][0]->writes, 0x000);
  ASSERT_GE(ctl.size(), 2u);
  EXPECT_EQ(ctl[ctl.size() - 2], (before & ~1u) | 0x800000u);
  EXPECT_EQ(ctl.back(), before & ~1u);
  EXPECT_TRUE(bank[3][1]->writes.empty());
}

} // namespace
