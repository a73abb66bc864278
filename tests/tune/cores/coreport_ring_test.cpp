// A core handle with DMA channels (COREIO=1) on a simulated series-5 card:
// the output and input core ports, a ring that wraps, the cancel of both
// channels at close, and data that returns through a pair of cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/open/open_fixture.h"
#include "hw/blocks.h"
#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/pm/coresim.h"
#include "platform/sim/pm/pmsim.h"
#include "support/capture.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::captured;

namespace {

// The ring descriptor a core model hands over: size, held, write and read
// offsets, the data pointer at byte 72.
struct RingDesc {
  char raw[80] = {};
  RingDesc(int32_t size, int32_t held, int32_t wr, int32_t rd, char* data) {
    const int32_t w[4] = {size, held, wr, rd};
    std::memcpy(raw, w, sizeof w);
    std::memcpy(raw + 72, &data, sizeof data);
  }
  int32_t word(int i) const {
    int32_t v;
    std::memcpy(&v, raw + 4 * i, 4);
    return v;
  }
  void set(int i, int32_t v) { std::memcpy(raw + 4 * i, &v, 4); }
};

class CoreRing : public SimTest {
protected:
  void SetUp() override { sim.add_card(0, CardDesc::of_type(6, 2)); }
  void TearDown() override {
    Capture quiet;
    FPGA_close(&z);
  }
  ZIDA z{};
};

TEST_F(CoreRing, RingSendsUpToItsEndThenWraps) {
  std::string out =
      captured([&] { EXPECT_EQ(FPGA_open(&z, "DEVNO=0,IOM=NONE,COREIO=1,IPORT=PM1CORE1,OPORT=PM1CORE2"), 0); });
  ASSERT_NE(z.card, nullptr) << out;
  QUBSTRUCT* h = z.card;
  // Output (host to card) on PM 1 core 1: channel 5; input on core 2: 6.
  EXPECT_EQ(h->dmaco, 5) << out;
  EXPECT_EQ(h->dmaci, 6) << out;
  std::vector<char> src(4096), dst(4096);
  for (size_t i = 0; i < src.size(); ++i) src[i] = char(i * 7);
  RingDesc in(4096, 500, 404, 4000, src.data()), outr(4096, 0, 0, 0, dst.data());
  out = captured([&] { FPGA_process(&z, in.raw, nullptr, outr.raw); });
  EXPECT_EQ(in.word(1), 404) << out; // 96 bytes sent
  EXPECT_EQ(in.word(3), 0) << out;   // read offset wrapped
  out = captured([&] { FPGA_process(&z, in.raw, nullptr, outr.raw); });
  EXPECT_EQ(in.word(1), 0) << out; // the rest, from offset 0
  EXPECT_EQ(in.word(3), 404) << out;
  // Both channels run until the close cancels them.
  EXPECT_NE(h->dmac[5 - 1][qor::hw::ToDo], 0);
  EXPECT_NE(h->dmac[6 - 1][qor::hw::ToDo], 0);
  // What the card took from the output channel: the ring's bytes in order,
  // as far as the host has told the card it filled its ring (the card
  // moves them as its clock runs).
  sim.virtual_clock().sleep_us(100000);
  const std::vector<uint32_t> took = sim.card(0)->dma_engine().consumed(5);
  std::vector<char> sent(src.begin() + 4000, src.end());
  sent.insert(sent.end(), src.begin(), src.begin() + 404);
  std::vector<char> got(took.size() * 4);
  std::memcpy(got.data(), took.data(), got.size());
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), sent.size()) << "the card took more than the host gave";
  sent.resize(got.size());
  EXPECT_EQ(got, sent) << took.size() << " words";
  // An emptied ring sends nothing and is not an error.
  out = captured([&] { EXPECT_GE(FPGA_process(&z, in.raw, nullptr, outr.raw), 0); });
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  EXPECT_EQ(in.word(1), 0);
  EXPECT_EQ(in.word(3), 404);
  // Close cancels both channels and frees the handle FPGA_open made.
  out = captured([&] { EXPECT_EQ(FPGA_close(&z), 0); });
  EXPECT_EQ(z.card, nullptr) << out;
}

// A card whose main FPGA's core 1 hands what it gets to its partner core 2:
// the output channel feeds core 1, the input channel reads core 2 (a PM
// digit of 4 names no processor module).
class CoreFeedRing : public SimTest {
protected:
  void SetUp() override {
    CardDesc d = CardDesc::of_type(6, 2);
    d.core_feeds.push_back({{0, 1, -1}, {0, 2, -1}});
    card = &sim.add_card(0, d);
    bus = qor::sim::fit_pms(*card, {});
    first = qor::sim::fit_main_core(*card, bus.get(), 1, {});
    second = qor::sim::fit_main_core(*card, bus.get(), 2, {});
  }
  static constexpr const char* kDevice = "DEVNO=0,IOM=NONE,COREIO=1,IPORT=PM4CORE1,OPORT=PM4CORE2";
  void TearDown() override {
    Capture quiet;
    FPGA_close(&z);
  }
  ZIDA z{};
  qor::sim::Card* card = nullptr;
  std::shared_ptr<qor::sim::PmBus> bus;
  std::shared_ptr<qor::sim::SimCore> first, second;
};

TEST_F(CoreFeedRing, WhatReturnsIsWhatWasSent) {
  std::string out = captured([&] { EXPECT_EQ(FPGA_open(&z, kDevice), 0); });
  ASSERT_NE(z.card, nullptr) << out;
  EXPECT_EQ(z.card->dmaco, 3) << out; // the card's core 1: core + 2
  EXPECT_EQ(z.card->dmaci, 4) << out;
  // The output core runs (0x8803), the input core was written 0.
  EXPECT_EQ(first->regs[0], 0x8803u) << out;
  EXPECT_EQ(second->regs[0], 0u) << out;
  // The ring of size 4096 with 500 bytes held from read offset 4000.
  std::vector<char> src(4096), dst(4096);
  uint32_t next = 1; // bytes of a sequence no shift of which repeats soon
  auto fresh = [&] {
    next = next * 1103515245u + 12345u;
    return char(next >> 16);
  };
  for (char& c : src) c = fresh();
  RingDesc in(4096, 500, 404, 4000, src.data()), ring(4096, 0, 0, 0, dst.data());
  std::vector<char> sent, got;
  bool first_call = true;
  for (int round = 0; round < 400 && got.size() < 16384; ++round) {
    const int32_t rd = in.word(3), held = in.word(1), wr = ring.word(2), had = ring.word(1);
    out = captured([&] { FPGA_process(&z, in.raw, nullptr, ring.raw); });
    ASSERT_EQ(out.find("Err"), std::string::npos) << out;
    const int32_t took = held - in.word(1);
    for (int32_t i = 0; i < took; ++i) sent.push_back(src[size_t((rd + i) % 4096)]);
    if (first_call) {
      // 96 bytes up to the ring's end, and the read offset wraps.
      EXPECT_EQ(took, 96);
      EXPECT_EQ(in.word(3), 0);
      first_call = false;
    }
    const int32_t came = ring.word(1) - had;
    for (int32_t i = 0; i < came; ++i) got.push_back(dst[size_t((wr + i) % 4096)]);
    // The model takes what came and puts new bytes into the free part of
    // the sending ring.
    ring.set(1, 0);
    int32_t w = in.word(2), h = in.word(1);
    for (; h < 4096; ++h, w = (w + 1) % 4096) src[size_t(w)] = fresh();
    in.set(1, h);
    in.set(2, w);
    sim.virtual_clock().sleep_us(1000);
  }
  ASSERT_GE(got.size(), 16384u) << sent.size() << " bytes sent";
  ASSERT_LE(got.size(), sent.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin())) << "the returned bytes differ from those sent";
  // Nothing else came: the input channel did not make up a ramp.
  EXPECT_NE(got, std::vector<char>(got.size(), 0));
}

TEST_F(CoreFeedRing, AStoppedCoreHandsNothingOn) {
  std::string out = captured([&] { EXPECT_EQ(FPGA_open(&z, kDevice), 0); });
  ASSERT_NE(z.card, nullptr) << out;
  std::vector<char> src(4096, 'q'), dst(4096);
  RingDesc in(4096, 4096, 0, 0, src.data()), ring(4096, 0, 0, 0, dst.data());
  // The first call starts both channels (which sets the cores' run bits);
  // then the output core's run bit is cleared.
  out = captured([&] { FPGA_process(&z, in.raw, nullptr, ring.raw); });
  in.set(1, 4096);
  EXPECT_EQ(first->regs[0], 0x8803u) << out;
  EXPECT_EQ(qub_setkeyl(z.card, z.card->dmaco, KEY_CORE, 0x8802), 1);
  for (int round = 0; round < 20; ++round) {
    out = captured([&] { FPGA_process(&z, in.raw, nullptr, ring.raw); });
    in.set(1, 4096);
    sim.virtual_clock().sleep_us(1000);
  }
  // The card took the bytes from the output channel, but none came back.
  EXPECT_FALSE(card->dma_engine().consumed(z.card->dmaco).empty());
  EXPECT_EQ(ring.word(1), 0) << out;
  EXPECT_EQ(first->regs[0], 0x8802u);
  EXPECT_EQ(card->dma_engine().fed_words({0, 2, -1}), 0u);
}

} // namespace
