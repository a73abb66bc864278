// Virtual time runs on timers: moving the clock runs only what has come due,
// so idle simulated cards cost nothing per look at the clock, and a running
// DMA channel is woken once per transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/clock.h"
#include "platform/sim/dma/dmaengine.h"
#include "platform/sim/platform.h"
#include "sim/mailbox_post.h"
#include "sim/ramp_channel.h"

using qor::os::VirtualClock;
using qor::sim::CardDesc;
using qor::sim::Platform;

namespace {

struct Fired {
  std::string name;
  uint64_t at;
  bool operator==(const Fired&) const = default;
};

TEST(VirtualTime, TimersRunOnlyWhenDueAndInDueOrder) {
  VirtualClock vc;
  std::vector<Fired> log;
  auto timer = [&](const char* name) {
    return std::make_unique<VirtualClock::Timer>(vc, [&log, name](uint64_t now) { log.push_back({name, now}); });
  };
  auto a = timer("a"), b = timer("b"), c = timer("c");
  a->at(30);
  b->at(10);
  c->at(20);
  EXPECT_EQ(vc.pending(), 3u);
  vc.advance(5);
  EXPECT_TRUE(log.empty());
  vc.advance(10); // 15
  EXPECT_EQ(log, (std::vector<Fired>{{"b", 15}}));
  vc.advance(100); // 115
  EXPECT_EQ(log, (std::vector<Fired>{{"b", 15}, {"c", 115}, {"a", 115}}));
  EXPECT_EQ(vc.pending(), 0u);
  EXPECT_EQ(vc.fired(), 3u);
  vc.advance(1000); // a timer runs once per setting
  EXPECT_EQ(vc.fired(), 3u);
}

// The real waits of sleeps for input another thread brings, as a fake
// input records them: the time each may wait, and whether input came.
struct FakeInput {
  std::vector<int> waits;
  int comes = 0;
  uint64_t mark = 0;
  static int wait(const void* key, uint64_t mark, int ms) {
    auto* f = static_cast<FakeInput*>(const_cast<void*>(key));
    f->waits.push_back(ms);
    f->mark = mark;
    return f->comes;
  }
  void awaited(uint64_t m) { qor::os::await_input({&FakeInput::wait, this, m}); }
};

// A sleep that follows a look at input, with no timer set, waits for the
// input (a millisecond, doubling to 16 while none comes, never longer than
// the sleep asked) and leaves the clock alone; input coming starts the
// doubling again. Only the next sleep waits, unless the time is looked at
// first or the input is gone; with a timer set the sleep moves the clock
// as ever.
TEST(VirtualTime, ASleepForInputWaitsForItAndLeavesTheClockAlone) {
  VirtualClock vc;
  FakeInput in;
  for (int i = 0; i < 7; ++i) {
    in.awaited(40 + uint64_t(i));
    vc.sleep_us(20000);
  }
  EXPECT_EQ(in.waits, (std::vector<int>{1, 2, 4, 8, 16, 16, 16}));
  EXPECT_EQ(in.mark, 46u);
  EXPECT_EQ(vc.time_us(), 0u);
  EXPECT_EQ(vc.input_waits(), 7u);
  in.awaited(0);
  vc.sleep_us(3000); // no longer than asked
  in.comes = 1;
  in.awaited(0);
  vc.sleep_us(20000);
  in.comes = 0;
  in.awaited(0);
  vc.sleep_us(20000);
  EXPECT_EQ(in.waits, (std::vector<int>{1, 2, 4, 8, 16, 16, 16, 3, 16, 1}));
  EXPECT_EQ(vc.time_us(), 20000u); // the sleep in which the input came
  vc.sleep_us(20000); // no look first
  EXPECT_EQ(vc.time_us(), 40000u);
  in.awaited(0);
  vc.now_us(); // a look at the time forgets the input: the sleep is the clock's
  vc.sleep_us(20000);
  EXPECT_EQ(vc.time_us(), 60001u);
  in.comes = -1; // the input is gone: the sleep is the clock's
  in.awaited(0);
  vc.sleep_us(20000);
  EXPECT_EQ(vc.time_us(), 80001u);
  VirtualClock::Timer t(vc, [](uint64_t) {});
  t.at(1000000);
  in.comes = 0;
  in.awaited(0);
  vc.sleep_us(20000); // a timer is set: the clock moves
  EXPECT_EQ(vc.time_us(), 100001u);
  EXPECT_EQ(in.waits.size(), 11u);
  EXPECT_EQ(vc.input_waits(), 10u);
}

TEST(VirtualTime, SettingAgainReplacesByKeepsTheEarlierCancelStops) {
  VirtualClock vc;
  int runs = 0;
  VirtualClock::Timer t(vc, [&](uint64_t) { ++runs; });
  t.at(50);
  t.at(100);
  EXPECT_EQ(t.due(), 100u);
  t.by(200);
  EXPECT_EQ(t.due(), 100u);
  t.by(70);
  EXPECT_EQ(t.due(), 70u);
  vc.advance(60);
  EXPECT_EQ(runs, 0);
  vc.advance(10);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(t.due(), VirtualClock::kNever);
  t.at(80);
  t.cancel();
  vc.advance(100);
  EXPECT_EQ(runs, 1);
  {
    VirtualClock::Timer gone(vc, [&](uint64_t) { ++runs; });
    gone.at(1000);
  }
  EXPECT_EQ(vc.pending(), 0u);
  vc.advance(10000);
  EXPECT_EQ(runs, 1);
}

TEST(VirtualTime, LooksAtTheClockMoveItAndRunWhatCameDue) {
  VirtualClock vc;
  uint64_t ran_at = 0;
  VirtualClock::Timer t(vc, [&](uint64_t now) { ran_at = now; });
  t.at(500);
  // A busy wait of the library's kind: it ends, and the timer ran on the way.
  const uint64_t end = vc.now_us() + 1000;
  int looks = 0;
  while (vc.now_us() < end) ++looks;
  EXPECT_EQ(looks, 999); // the looks at 2 to 1000
  EXPECT_EQ(ran_at, 500u);
  EXPECT_EQ(vc.time_us(), 1001u);
}

TEST(VirtualTime, AnActionThatLooksAtTheClockRunsNoOtherInsideItself) {
  VirtualClock vc;
  std::vector<std::string> order;
  VirtualClock::Timer second(vc, [&](uint64_t) { order.push_back("second"); });
  VirtualClock::Timer first(vc, [&](uint64_t) {
    order.push_back("first in");
    second.at(vc.time_us()); // due at once
    vc.now_us();
    order.push_back("first out");
  });
  first.at(10);
  vc.advance(10);
  EXPECT_EQ(order, (std::vector<std::string>{"first in", "first out", "second"}));
}

TEST(VirtualTime, IdleCardsSetNoTimersAndTheirHeartbeatsStillRun) {
  for (int cards : {1, 13}) {
    Platform sim;
    for (int n = 0; n < cards; ++n) sim.add_card(n, CardDesc::of_type(n % 2 ? 3 : 5));
    EXPECT_EQ(sim.virtual_clock().pending(), 0u) << cards;
    const uint32_t hb0 = sim.card(cards - 1)->heartbeat();
    for (int i = 0; i < 20000; ++i) sim.virtual_clock().now_us();
    EXPECT_EQ(sim.virtual_clock().fired(), 0u) << cards;
    EXPECT_EQ(sim.card(cards - 1)->heartbeat() - hb0, 20u) << cards; // 20 ms
  }
}

TEST(VirtualTime, DelayedAnswerIsOneTimer) {
  Platform sim;
  auto& c = sim.add_card(0, CardDesc::of_type(5));
  c.set_faults({.answer_delay_us = 300});
  simtest::post_command(c, 2, 0x10);
  EXPECT_EQ(sim.virtual_clock().pending(), 1u);
  sim.virtual_clock().advance(299);
  EXPECT_FALSE(c.reg_read(0x48) & (1u << 20));
  sim.virtual_clock().advance(1);
  EXPECT_TRUE(c.reg_read(0x48) & (1u << 20));
  EXPECT_EQ(sim.virtual_clock().pending(), 0u);
  EXPECT_EQ(sim.virtual_clock().fired(), 1u);
}

TEST(VirtualTime, RunningChannelWakesItsCardOncePerTransfer) {
  Platform sim;
  for (int n = 1; n < 13; ++n) sim.add_card(n, CardDesc::of_type(5)); // idle neighbours
  auto& c = sim.add_card(0, CardDesc::of_type(3));
  std::vector<uint8_t> ring(4096, 0xEE);
  const uint64_t bus = simtest::queue_ramp(sim, c, ring, 1); // one pass: four transfers
  auto& vc = sim.virtual_clock();
  vc.advance(1); // the engine sees the queued block and starts
  ASSERT_EQ(c.mem(simtest::kBlock + simtest::kStat), 1u);
  const uint64_t t0 = vc.time_us();
  const uint64_t woken = vc.fired();
  EXPECT_EQ(c.dma_engine().next_due(), t0 + 256);
  EXPECT_EQ(vc.pending(), 1u);
  for (uint64_t t = vc.time_us(); t < t0 + 1100; t = vc.now_us()) {}
  EXPECT_EQ(vc.fired() - woken, 4u);
  for (uint32_t n = 0; n < 1024; ++n) ASSERT_EQ(simtest::ring_word(ring, n), n) << n;
  EXPECT_EQ(c.mem(simtest::kBlock + simtest::kStat), 0u); // the pass is over
  EXPECT_EQ(vc.pending(), 0u);
  sim.unregister_memory(bus);
}

TEST(VirtualTime, TransfersLandAtTheirDueTimes) {
  Platform sim;
  auto& c = sim.add_card(0, CardDesc::of_type(3));
  std::vector<uint8_t> ring(4096, 0xEE);
  const uint64_t bus = simtest::queue_ramp(sim, c, ring, 2);
  auto& vc = sim.virtual_clock();
  vc.advance(1);
  const uint64_t t0 = vc.time_us();
  auto filled = [&] {
    int words = 0;
    for (uint32_t n = 0; n < 1024; ++n) words += simtest::ring_word(ring, n) != 0xEEEEEEEEu;
    return words;
  };
  struct Step {
    uint64_t at; // since the start
    int words;   // ramp words in the ring by then
  } steps[] = {{255, 0}, {256, 256}, {511, 256}, {512, 512}, {1023, 768}, {1024, 1024}};
  for (const Step& s : steps) {
    vc.advance(t0 + s.at - vc.time_us());
    EXPECT_EQ(filled(), s.words) << s.at;
  }
  sim.unregister_memory(bus);
}

} // namespace
