// Card behaviour is installed once per command number: a second handler is
// refused, and the parts of the card that share a command (the DMA engine
// and the time-code source on command 19) answer through one handler.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/platform.h"
#include "platform/sim/timecode.h"
#include "sim/mailbox_post.h"
#include "sim/ramp_channel.h"
#include "support/capture.h"

using qor::sim::Card;
using qor::sim::CardDesc;
using qor::sim::Platform;
using qor::sim::TcCapture;
using qor::sim::TcSource;

namespace {

// Posts a command the way the driver does and gives the answer in IMB1 (or
// nothing when none was posted).
std::optional<uint32_t> command(Card& c, uint32_t fn, uint32_t addr, uint32_t data = 0, uint32_t len = 0) {
  simtest::post_command(c, fn, addr, data, len);
  if (!(c.reg_read(0x48) & (1u << 20))) return std::nullopt;
  return c.reg_read(0x70);
}

Card::Handler answers(uint32_t v) {
  return [v](Card&, const Card::Command&) -> std::optional<uint32_t> { return v; };
}

TEST(SimCommands, SecondHandlerForANumberIsRefused) {
  Platform sim;
  Card& c = sim.add_card(3, CardDesc::of_type(5));
  qor::test::Capture err1(qor::test::Stream::Err);
  EXPECT_TRUE(c.set_command(40, answers(0x1111)));
  EXPECT_FALSE(c.set_command(40, answers(0x2222)));
  EXPECT_FALSE(c.set_command(3, answers(0x3333))); // the card's own masked write
  EXPECT_FALSE(c.set_command(41, nullptr));
  EXPECT_EQ(err1.text(),
            "simulated card 3: card command 40 already has a handler; a second is refused\n"
            "simulated card 3: card command 3 already has a handler; a second is refused\n"
            "simulated card 3: empty handler for card command 41 refused\n");
  EXPECT_EQ(command(c, 40, 0), 0x1111u);
  c.set_mem(0x100, 0xABCD);
  EXPECT_EQ(command(c, 3, 0x100, 0, 0), 0xABCDu); // still the masked write
  EXPECT_FALSE(c.has_command(41));
  // A part that goes away takes its handler; then the number is free again.
  c.remove_command(40);
  EXPECT_EQ(command(c, 40, 0), std::nullopt);
  EXPECT_TRUE(c.set_command(40, answers(0x4444)));
  EXPECT_EQ(command(c, 40, 0), 0x4444u);
}

TEST(SimCommands, FittingEveryPartInstallsEachCommandOnce) {
  Platform sim;
  qor::test::Capture err2(qor::test::Stream::Err);
  Card& c = sim.add_card(0, CardDesc::of_type(5));
  TcSource tc(c);
  qor::sim::fit_jtag(c, {{{0x23, qor::sim::JtagDevice{}}}, {0x23}});
  EXPECT_EQ(err2.text(), "");
  EXPECT_TRUE(tc.fitted());
  for (uint32_t fn : {1u, 2u, 3u, 4u, 7u, 8u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 19u, 20u, 26u, 31u})
    EXPECT_TRUE(c.has_command(fn)) << fn;
  qor::test::Capture err3(qor::test::Stream::Err);
  TcSource second(c);
  EXPECT_EQ(err3.text(), "simulated card 0: a second time-code source is refused\n");
  EXPECT_FALSE(second.fitted());
}

TEST(SimCommands, Command19IsTheChannelsWithTheTimeCodeStagingWhenGiven) {
  using namespace simtest; // channel 1's block of a series-3 card
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(3));
  c.set_mem(kBlock + kStat, 1);
  c.set_mem(kBlock + kHindex, 0x4321);
  c.set_mem(kBlock + kHcycle, 7);
  c.set_mem(kBlock + kCaddr, 0x1000);
  c.set_mem(kBlock + kCindex, 0x1123);
  struct Case {
    const char* what;
    bool source;
    std::optional<uint32_t> staging;
    uint32_t answer;
  } cases[] = {
      {"no time-code source", false, std::nullopt, 0x00010123},
      {"source without a staging position", true, std::nullopt, 0x00010123},
      {"source with staging 0x40", true, 0x40, 0x00010040},
      {"source with staging 0x23456", true, 0x23456, 0x00013456}, // 16 bits of it
  };
  for (const Case& k : cases) {
    std::unique_ptr<TcSource> src;
    if (k.source) {
      src = std::make_unique<TcSource>(c);
      TcCapture cap;
      cap.staging = k.staging;
      src->set(cap);
    }
    EXPECT_EQ(command(c, 19, kBlock), k.answer) << k.what;
    EXPECT_EQ(c.reg_read(0x74), 0x4321u) << k.what;     // IMB2: Hindex
    EXPECT_EQ(c.reg_read(0x78), 0x00010007u) << k.what; // IMB3: Stat, Hcycle
  }
  EXPECT_EQ(command(c, 19, kBlock + 1), 0u); // no channel block there
}

} // namespace
