// The network, flash and newest-family probes of qub_test on simulated
// type-9 cards: the SPI flash register access's refusals, the FPGA
// temperature through the part-access bridge's mailbox, the part dumps and
// I/O-controller register 64.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/sim/boot/bootsim.h"
#include "platform/sim/card.h"
#include "platform/sim/pm/iocport.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::OpenedCard;

namespace {

struct FlashReg {
  const char* items;
  int result;
  const char* line;
  bool reaches_flash;
};

class SelfTestFlashReg : public testing::TestWithParam<FlashReg> {};

// Opcode 177 and data counts beyond the buffers send nothing to the flash.
TEST_P(SelfTestFlashReg, RefusalsSendNothing) {
  const FlashReg& k = GetParam();
  OpenedCard c(CardDesc::of_type(9), {.items = std::string("IOM=TEST,") + k.items});
  ASSERT_TRUE(c.handle);
  Capture out;
  const int res = qub_test(&c.h, 30, 0);
  const std::string text = out.text();
  if (k.result == -1) {
    EXPECT_EQ(res, -1) << k.items;
  }
  EXPECT_NE(text.find(k.line), std::string::npos) << k.items << "\n" << text;
  // Only the accepted count reads the flash's status back.
  EXPECT_EQ(text.find("Flash STATUS") != std::string::npos, k.reaches_flash) << k.items << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(
    Test30, SelfTestFlashReg,
    testing::Values(FlashReg{"FREG=177", -1, "Don't Do This...", false},
                    FlashReg{"FREG=5,NBYTES=5", -1, "Err: NBYTES=5 refused (from -20 to 4)", false},
                    FlashReg{"FREG=5,NBYTES=-21", -1, "Err: NBYTES=-21 refused (from -20 to 4)", false},
                    FlashReg{"FREG=5,NBYTES=-20", 0, "Flash STATUS ", true}));

// Test 210: the temperature request goes through the FPGA mailbox; its
// response 0x2D80 is 45.5 degrees.
TEST(SelfTestNet, FpgaTemperature) {
  OpenedCard c(CardDesc::pcie_card(9, 1, 4, 16), {.items = "IOM=NONE,ATEMP_LOC=2,ATEMP_SEN=3"});
  ASSERT_TRUE(c.handle);
  auto port = qor::sim::fit_ioc_port(*c.card, {});
  port->mailbox_responses[0x19] = {0x0A001019, 0x2D80};
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 210, 0), 0);
  EXPECT_EQ(out.text(), "AGX Temp = 45.50 \n");
  // The request word, then location 2 in bits 16 and up and sensor 3 as a mask bit.
  EXPECT_EQ(port->mailbox_sent, (std::vector<uint32_t>{0x0A000019, 0x00020008}));
}

// Test 210 on a type-9 card with the boot's simulation fitted: the mailbox
// answers a status word and then the reading, and the test prints the
// reading (40 degrees), not the status.
TEST(SelfTestNet, FpgaTemperatureOfTheBootSimulation) {
  OpenedCard c(CardDesc::pcie_card(9, 1, 4, 16), {.items = "IOM=NONE"});
  ASSERT_TRUE(c.handle);
  auto boot = qor::sim::fit_boot(*c.card);
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 210, 0), 0);
  EXPECT_EQ(out.text(), "AGX Temp = 40.00 \n");
}

// Test 213: each non-zero item of the part, and nothing with a count of 0.
TEST(SelfTestNet, PartDump) {
  OpenedCard c(CardDesc::pcie_card(9, 1, 4, 16), {.items = "IOM=NONE,PART=2,ADR=16,DATA=3"});
  ASSERT_TRUE(c.handle);
  auto port = qor::sim::fit_ioc_port(*c.card, {});
  port->part_regs[2u << 24 | 0] = 0x77; // what the data address reads
  port->part_commands.clear();
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 213, 0), 0);
  EXPECT_EQ(out.text(), "0x10 = 0x77\n0x11 = 0x77\n0x12 = 0x77\n");
  EXPECT_EQ(port->part_commands.size(), 6u);
}

TEST(SelfTestNet, PartDumpOfNoItemsAccessesNothing) {
  OpenedCard c(CardDesc::pcie_card(9, 1, 4, 16), {.items = "IOM=NONE,PART=2,ADR=16,DATA=0"});
  ASSERT_TRUE(c.handle);
  auto port = qor::sim::fit_ioc_port(*c.card, {});
  port->part_commands.clear();
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 213, 0), 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(port->part_commands.empty());
}

// Test 212 reads the I/O-controller register ADR + 64 (card command 15,
// length 1).
TEST(SelfTestNet, ReadsTheIocRegisterAboveSixtyFour) {
  OpenedCard c(CardDesc::pcie_card(9, 1, 4, 16), {.items = "IOM=NONE,ADR=3"});
  ASSERT_TRUE(c.handle);
  c.card->set_ioc(67, 0xBEEF);
  c.sim.clear_trace();
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 212, 0), 0);
  EXPECT_EQ(out.text(), "TQZ: Running test 212\nTQZ: Read IOC 0x43 = 0xbeef\n");
  int reads = 0;
  for (const auto& e : c.sim.trace())
    if (e.kind == qor::sim::Event::Command && e.cmd[0] == 15) {
      ++reads;
      EXPECT_EQ(e.cmd[1], 67u);
      EXPECT_EQ(e.cmd[3], 1u);
    }
  EXPECT_EQ(reads, 1);
}

// Test 226 holds I/O-controller register 64 at 1 for five seconds of card
// time, then clears it and reads it back.
TEST(SelfTestNet, PulsesIocRegisterSixtyFourForFiveSeconds) {
  OpenedCard c(CardDesc::pcie_card(9, 1, 4, 16), {.items = "IOM=NONE"});
  ASSERT_TRUE(c.handle);
  std::vector<std::pair<uint32_t, uint64_t>> writes; // value, card time
  c.card->add_ioc_watch([&writes](qor::sim::Card& k, uint32_t reg, uint32_t v) {
    if (reg == 64) writes.emplace_back(v, k.now());
  });
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 226, 0), 0);
  EXPECT_EQ(out.text(), "TQZ: IOC_STAT = 0x0\n");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].first, 1u);
  EXPECT_EQ(writes[1].first, 0u);
  EXPECT_GE(writes[1].second - writes[0].second, 5000000u);
  EXPECT_EQ(c.card->ioc(64), 0u);
}

} // namespace
