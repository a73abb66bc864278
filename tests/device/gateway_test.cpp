// Driver gateway, register access and card command mailbox on simulated
// cards of a series-1-4 type and a series-5 type, through the driver and
// through the mapped register window.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string>
#include <tuple>

#include "platform/sim/platform.h"
#include "qub.h"
#include "sim/mailbox_post.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/text_count.h"

using qor::sim::Card;
using qor::sim::CardDesc;
using qor::sim::Event;
using qor::sim::Faults;
using qor::sim::Platform;
using qor::test::Access;
using qor::test::count_of;
using qor::test::OpenedCard;

namespace {

class Gateway : public testing::TestWithParam<std::tuple<int, Access>> {
protected:
  void SetUp() override {
    ASSERT_TRUE(rig.handle);
    sim.clear_trace();
  }

  Event last_command() {
    auto c = sim.commands();
    return c.empty() ? Event{} : c.back();
  }
  uint64_t now() { return sim.virtual_clock().now_us(); }

  int type = std::get<0>(GetParam());
  Access access = std::get<1>(GetParam());
  OpenedCard rig{CardDesc::of_type(type, 2), {.access = access}};
  Platform& sim = rig.sim;
  QUBSTRUCT& h = rig.h;
  Card* card = rig.card;
};

TEST_P(Gateway, CardMemoryOffsetsChooseTheCommand) {
  card->set_mem(0x1000, 0x5151);
  card->set_jtag_window(0x40, 0x7777);
  struct Case {
    int32_t offset;
    bool write;
    int32_t value;
    uint32_t fn, addr, data, len;
    int32_t result;
  } cases[] = {
      {0x20001000, false, 0, 2, 0x1000, 0, 0, 0x5151},
      {0x60000040, false, 0, 17, 0x40, 0, 0, 0x7777},
      {0x60000040, true, 0x99, 14, 0x40, 0x99, 0xFFFFFFFF, 0x99},
      {0x20000010, true, 0x1234, 1, 0x10, 0x1234, 0xFFFFFFFF, 0x1234},
      {0x30000010, false, 0, 3, 0x10000010, 0, 0, 0x1234}, // bit 28 stays in the address
      {0x30000010, true, 0x4321, 3, 0x10000010, 0x4321, 0xFFFFFFFF, 0x4321},
  };
  for (const Case& k : cases) {
    int32_t v = k.value, out = -1;
    int32_t r = k.write ? qub_write(&h, k.offset, &v) : qub_read(&h, k.offset, &out);
    Event e = last_command();
    EXPECT_EQ(r, k.result) << std::hex << k.offset;
    if (!k.write) {
      EXPECT_EQ(out, k.result);
    }
    EXPECT_EQ(e.cmd[0], k.fn);
    EXPECT_EQ(e.cmd[1], k.addr);
    EXPECT_EQ(e.cmd[2], k.data);
    EXPECT_EQ(e.cmd[3], k.len);
  }
  EXPECT_EQ(card->ioc(0x40), 0x99u);
  int32_t v = 0xAB00;
  EXPECT_EQ(qub_writem(&h, 0x20000010, &v, 0xFF00), (0x4321 & ~0xFF00) | 0xAB00);
  EXPECT_EQ(last_command().cmd[3], 0xFF00u);
}

TEST_P(Gateway, CheckWordAndAnswerThroughTheMailbox) {
  card->set_mem(0x1000, 0);
  EXPECT_EQ(qub_acmd(&h, 1, 0x1000, 5, -1), 5);
  Event e = last_command();
  EXPECT_EQ(e.cmd[4], ~(1u ^ 0x1000u ^ 5u));
  EXPECT_EQ(card->mem(0x1000), 5u);
  EXPECT_FALSE(card->peek(0x48) & (1u << 20)); // the answer was taken
  EXPECT_EQ(h.lcount, 0);
}

TEST_P(Gateway, LateAnswerIsCollectedFromImb1) {
  card->set_mem(0x2000, 0xFACE);
  card->set_faults({.answer_delay_us = 30000});
  uint64_t t0 = now();
  EXPECT_EQ(qub_acmd(&h, 2, 0x2000, 0, 0), 0xFACE);
  EXPECT_GE(now() - t0, 30000u);
  EXPECT_EQ(h.state, QUB_OPEN);
  EXPECT_FALSE(card->peek(0x48) & (1u << 20));
}

TEST_P(Gateway, DeadCardReachesState254AfterItsTimeout) {
  card->set_faults({.silent = true});
  qor::test::Capture out_cap;
  uint64_t t0 = now();
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0x100, 0, 0)), ACMD_TIMEOUT);
  uint64_t spent = now() - t0;
  std::string out = out_cap.text();
  EXPECT_GE(spent, 4000000u);
  EXPECT_LT(spent, 8000000u);
  EXPECT_EQ(count_of(out, "QOR-QUB #0 type=" + std::to_string(type) + " not responding-1 \n  to 2 100 0 0 102 ...\n"),
            1)
      << out;
  EXPECT_EQ(count_of(out, "QOR card #0 runtime fix not allowed ... reset card\n"), 1);
  EXPECT_EQ(count_of(out, "Performing"), 0);
  // Between the two lines the bridge state is dumped once.
  EXPECT_EQ(count_of(out, "OMB1-"), 1) << out;
  EXPECT_EQ(count_of(out, "CARD Type=" + std::string(getCardName(type)) + " "), 1);
  EXPECT_LT(out.find("not responding"), out.find("OMB1-"));
  EXPECT_LT(out.find("OMB1-"), out.find("runtime fix not allowed"));
  EXPECT_EQ(h.state, QUB_DEAD);
  EXPECT_EQ(h.lcount, 0);
  // From now on every command is refused without touching the card.
  sim.clear_trace();
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0x100, 0, 0)), ACMD_TIMEOUT);
  EXPECT_TRUE(sim.trace().empty());
}

TEST_P(Gateway, BreakWordShortensTheWaitAndSkipsTheFixup) {
  card->set_faults({.reset_request = true});
  h.brkword = 1; // the program's break: the library only clears the word at the open
  qor::test::Capture out_cap;
  uint64_t t0 = now();
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0x100, 0, 0)), ACMD_TIMEOUT);
  uint64_t spent = now() - t0;
  std::string out = out_cap.text();
  EXPECT_GE(spent, 200000u);
  EXPECT_LT(spent, 300000u);
  EXPECT_EQ(count_of(out, "Performing"), 0);
  EXPECT_EQ(h.state, QUB_DEAD);
}

TEST_P(Gateway, ResetRequestRunsOneFixup) {
  card->set_faults({.reset_request = true});
  qor::test::Capture out_cap;
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0x100, 0, 0)), ACMD_TIMEOUT);
  std::string out = out_cap.text();
  EXPECT_EQ(count_of(out, "Performing QOR card #0 initial reset ...\n"), 1) << out;
  // The boot runs once; without firmware files it names the one it could not open.
  EXPECT_EQ(count_of(out, "Error opening load file="), 1);
  EXPECT_LT(out.find("Performing"), out.find("runtime fix not allowed"));
  EXPECT_EQ(h.state, QUB_DEAD);
  EXPECT_EQ(h.fixing, 0);
}

TEST_P(Gateway, NoFixupWhileOneRuns) {
  card->set_faults({.reset_request = true});
  // A fix-up in progress: the library marks it only while its own fix-up
  // runs, which a test cannot stop half-way.
  h.fixing = 1;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_fixup(&h), 0);
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0x100, 0, 0)), ACMD_TIMEOUT);
  std::string out = out_cap.text();
  EXPECT_EQ(count_of(out, "Performing"), 0);
}

TEST_P(Gateway, RefusedCommandsMakeNoRequest) {
  // The states and the core device number are written in on this open card,
  // so that a request the gateway did make would show in the card's trace.
  h.state = QUB_CLOSED;
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0, 0, 0)), ACMD_TIMEOUT);
  h.state = QUB_SHUTDOWN;
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0, 0, 0)), ACMD_TIMEOUT);
  h.state = QUB_OPEN;
  h.devno = -3;
  int32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int fn : {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 15, 16, 99}) EXPECT_EQ(io_ctl(&h, fn, 0x48, words, 8), 0);
  EXPECT_EQ(uint32_t(qub_acmd(&h, 2, 0, 0, 0)), ACMD_TIMEOUT);
  EXPECT_TRUE(sim.trace().empty());
  EXPECT_EQ(words[0], 1);
}

TEST_P(Gateway, Series5FifoAddressGoesTo0x800000) {
  h.cbase2 = 0x300000; // a second memory base no card has (the open's are fixed per series)
  qub_acmd(&h, 2, 0x700000, 0, 0);
  EXPECT_EQ(last_command().cmd[1], h.isY5 ? 0x800000u : 0x700000u);
  qub_acmd(&h, 14, 0x700000, 0, 0);
  EXPECT_EQ(last_command().cmd[1], 0x700000u);
}

TEST_P(Gateway, RegisterAndConfigurationReads) {
  const uint32_t w8 = card->cfg_read(0x08);
  EXPECT_EQ(qub_nv_read_b(&h, 0x08), (type << 4) | 2);
  EXPECT_EQ(qub_nv_read_w(&h, 0x0A), int(w8 >> 16));
  EXPECT_EQ(qub_nv_read_b(&h, 0x0B), int(w8 >> 24));
  EXPECT_EQ(uint32_t(qub_nv_read_l(&h, 0x10)), uint32_t(card->desc().bar0));
  int32_t in = 0x1357;
  EXPECT_EQ(qub_write(&h, 0x44, &in), 0x1357);
  EXPECT_EQ(card->peek(0x44), 0x1357u);
  in = 0x00F0;
  EXPECT_EQ(qub_writem(&h, 0x44, &in, 0x00FF), 0x13F0);
  EXPECT_EQ(card->peek(0x44), 0x13F0u);
  EXPECT_TRUE(sim.commands().empty()); // registers need no card command
}

TEST_P(Gateway, RepeatedReadOfImb1) {
  card->set_mem(0x10, 0xABCD);
  int32_t v = 0;
  qub_read(&h, 0x20000010, &v);
  card->set_mem(0x11, 0x4444);
  // Post an answer the host has not collected yet, then read IMB1 three times.
  simtest::post_command(*card, 2, 0x11);
  int32_t words[3] = {};
  EXPECT_EQ(io_ctl(&h, 1, 0x70, words, 12), 12);
  EXPECT_EQ(words[0], 0x4444);
  EXPECT_EQ(words[1], 0x4444);
  EXPECT_EQ(words[2], 0x4444);
  EXPECT_FALSE(card->peek(0x48) & (1u << 20));
}

TEST_P(Gateway, FifoTransfers) {
  std::vector<uint32_t> to_host{1, 2, 3, 4};
  card->push_to_host(to_host);
  uint32_t in[4] = {};
  EXPECT_EQ(qub_rfifo(&h, in, 16, 0), 16);
  EXPECT_EQ(in[3], 4u);
  uint32_t out[3] = {7, 8, 9};
  EXPECT_EQ(qub_wfifo(&h, out, 12, 0), 12);
  EXPECT_EQ(card->take_from_host(), (std::vector<uint32_t>{7, 8, 9}));
  // Single words through the register calls wait for the FIFO state.
  card->push_to_host(std::vector<uint32_t>{42});
  int32_t w = 0;
  EXPECT_EQ(qub_read(&h, 0x40, &w), 42);
  int32_t x = 43;
  EXPECT_EQ(qub_write(&h, 0x40, &x), 43);
  EXPECT_EQ(card->take_from_host(), (std::vector<uint32_t>{43}));
}

TEST_P(Gateway, FifoWaitsAreBounded) {
  uint32_t in[4] = {};
  uint64_t t0 = now();
  EXPECT_EQ(qub_rfifo(&h, in, 16, 0x1000000), 0); // no retries (the window still waits once)
  EXPECT_LT(now() - t0, access == Access::Driver ? 100000u : 3000000u);
  t0 = now();
  EXPECT_EQ(qub_rfifo(&h, in, 16, 0), 0); // an empty FIFO: the handle's time-out
  EXPECT_GE(now() - t0, 2000000u);
  EXPECT_LT(now() - t0, 10000000u);
  h.timeout = 1; // as TIMEOUT=1 gives it, on this card whose FIFOs the test has left as they are
  t0 = now();
  int32_t w = 5;
  EXPECT_EQ(qub_read(&h, 0x40, &w), 0); // failure is 0, not a value
  EXPECT_EQ(w, 0);
  EXPECT_GE(now() - t0, 1000000u);
  // The host-to-card FIFO never drains here: the empty wait ends at the time-out,
  // and a stuck empty bit ends it at once.
  uint32_t out[2] = {1, 2};
  t0 = now();
  EXPECT_EQ(qub_wfifo(&h, out, 8, 0x2000000), 8);
  EXPECT_GE(now() - t0, 1000000u);
  card->set_faults({.mcsr_set = 1u << 27});
  t0 = now();
  EXPECT_EQ(qub_wfifo(&h, out, 8, 0x2000000), 8);
  EXPECT_LT(now() - t0, 100000u);
  // A full FIFO: writes stop at the time-out with nothing moved.
  card->set_faults({});
  while (!card->from_host_full()) card->reg_write(0x40, 0);
  std::vector<uint32_t> many(4, 0);
  t0 = now();
  EXPECT_EQ(qub_wfifo(&h, many.data(), 16, 0), 0);
  EXPECT_GE(now() - t0, 1000000u);
}

TEST_P(Gateway, ApplicationWordOfTheIoController) {
  card->set_ioc(80, 0x11);
  card->set_ioc(144, 0x22);
  int32_t v = -5;
  EXPECT_EQ(qub_rapp(&h, 7, &v, 0), -5); // without the flag nothing is asked
  EXPECT_TRUE(sim.commands().empty());
  EXPECT_EQ(qub_rapp(&h, 7, &v, 0x2000000), 0x11);
  h.pindex = 2; // a program moves an open handle to another port of its type by its index
  EXPECT_EQ(qub_rapp(&h, 7, &v, 0x2000000), 0x22);
  int32_t w = 0x33;
  EXPECT_EQ(qub_wapp(&h, 0, &w, 0), 0);
  EXPECT_EQ(card->ioc(144), 0x22u);
  ASSERT_EQ(qub_setkeyl(&h, 0, KEY_VERBOSE, QUBV_PROGRESS), 1);
  qor::test::Capture err_cap(qor::test::Stream::Err);
  EXPECT_EQ(qub_wapp(&h, 0, &w, 0x2000000), 0x33);
  EXPECT_EQ(err_cap.text(), "App write IOC 33 at 90 = 33\n");
  EXPECT_EQ(card->ioc(144), 0x33u);
  EXPECT_EQ(last_command().cmd[0], 14u);
}

INSTANTIATE_TEST_SUITE_P(Cards, Gateway,
                         testing::Combine(testing::Values(3, 7), testing::Values(Access::Driver, Access::Window)),
                         [](const auto& info) {
                           return "Type" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Access::Driver ? "Driver" : "Window");
                         });

class DriverOnly : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(rig.handle);
    sim.clear_trace();
  }
  OpenedCard rig{{{0, CardDesc::of_type(7)}, {1, CardDesc::of_type(3)}}};
  Platform& sim = rig.sim;
  QUBSTRUCT& h = rig.h;
  Card* card = rig.card;
};

TEST_F(DriverOnly, TenByteFifoWriteIssuesFourFourTwo) {
  uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(qub_wfifo(&h, bytes, 10, 0), 10);
  auto r = sim.requests();
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].function, 2);
    EXPECT_EQ(r[i].offset, 0x40);
    EXPECT_EQ(r[i].bytes, i < 2 ? 4 : 2);
  }
  EXPECT_EQ(card->take_from_host(), (std::vector<uint32_t>{0x04030201, 0x08070605, 0x0A09}));
}

TEST_F(DriverOnly, CommandIsOneRequestWhenTheDriverWaits) {
  card->set_mem(0x1000, 9);
  EXPECT_EQ(qub_read(&h, 0x20001000, nullptr), 9);
  auto r = sim.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].function, 3);
  EXPECT_EQ(r[0].bytes, 20);
  EXPECT_EQ(r[0].status, 4);
}

TEST_F(DriverOnly, CapabilityWalkCopiesDeviceControlInto0xE4) {
  card->poke(0xE4, 0xABCD1111);
  const uint32_t devctl = card->cfg_read(0x68) & 0xFFFF; // PCIe capability at 0x60
  ASSERT_EQ(qub_setkeyl(&h, 0, KEY_VERBOSE, QUBV_PROGRESS), 1);
  qor::test::Capture out_cap;
  EXPECT_EQ(uint32_t(qub_cap(&h, 1)), 0xABCD0000u | devctl);
  std::string out = out_cap.text();
  EXPECT_EQ(card->peek(0xE4), 0xABCD0000u | devctl);
  EXPECT_EQ(count_of(out, "Cap at "), 3) << out;
  char line[96];
  std::snprintf(line, sizeof line, "Cap at 60 = %08x : %08x : %08x    E4=%08x\n", card->cfg_read(0x60),
                card->cfg_read(0x64), card->cfg_read(0x68), 0xABCD0000u | devctl);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // Without fix, or on a PCI card, 0xE4 stays.
  card->poke(0xE4, 0x5555AAAA);
  EXPECT_EQ(qub_cap(&h, 0), 0);
  EXPECT_EQ(card->peek(0xE4), 0x5555AAAAu);
  qor::test::Handle pci = qor::test::open_card(sim, {.devno = 1});
  ASSERT_TRUE(pci);
  EXPECT_EQ(qub_cap(pci.get(), 1), 0);
}

TEST_F(DriverOnly, RamDiskHandleReachesOnlyTheDriverFunctions) {
  int fd = sim.open_node(qor::os::Node::ram_disk(), O_RDWR);
  ASSERT_GE(fd, 0);
  auto ram = std::make_unique<QUBSTRUCT>();
  ram->type = 13;
  ram->devno = -1;
  ram->fd = fd;
  ram->state = QUB_OPEN;
  int32_t words[8] = {};
  for (int fn : {1, 2, 3}) EXPECT_EQ(io_ctl(ram.get(), fn, 0x48, words, 4), 0);
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_EQ(io_ctl(ram.get(), 0, 0, words, 8), 8);
  EXPECT_EQ(uint32_t(io_ctl(ram.get(), 11, 0, nullptr, 0)), 0x08000001u);
  int32_t phys = io_ctl(ram.get(), 4, 0, nullptr, 4096);
  EXPECT_NE(phys, 0);
  EXPECT_EQ(io_ctl(ram.get(), 5, phys, nullptr, 4096), 1);
  int32_t rec[8] = {77, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(io_ctl(ram.get(), 12, 0, rec, 32), 32);
  EXPECT_EQ(io_ctl(ram.get(), 13, 0, words, 16), 16);
  EXPECT_EQ(words[0], 77);
  EXPECT_EQ(sim.requests().size(), 6u);
  sim.close(fd);
}

TEST_F(DriverOnly, FailedRequestIsStatusZero) {
  int32_t w = 0;
  qor::test::Capture err_cap(qor::test::Stream::Err);
  EXPECT_EQ(io_ctl(&h, 42, 0, &w, 4), 0);
  std::string err = err_cap.text();
  EXPECT_EQ(err.rfind("PERROR: ", 0), 0u) << err;
  EXPECT_EQ(h.function, 42);
  EXPECT_EQ(h.status, 0);
}

TEST_F(DriverOnly, DriverVersionFromTheRamDiskNode) {
  EXPECT_EQ(qub_ioctl_version(0), 512);
  EXPECT_EQ(qub_ioctl_version(1), 2);
  EXPECT_EQ(qub_ioctl_version(2), -1);
  EXPECT_EQ(sim.open_descriptors(), 1); // only the handle's own node stays open
}

TEST(Window, EmulationAnswersItsOwnFunctions) {
  OpenedCard rig(CardDesc::of_type(5), {.access = Access::Window});
  ASSERT_TRUE(rig.handle);
  Platform& sim = rig.sim;
  QUBSTRUCT* hp = rig.handle.get();
  sim.clear_trace();
  int32_t words[4] = {};
  EXPECT_EQ(io_ctl(hp, 0, 0, words, 8), 4);
  EXPECT_EQ(words[0], 399);
  EXPECT_EQ(io_ctl(hp, 12, 0, words, 32), 0);
  EXPECT_EQ(io_ctl(hp, 1, 0x48, words, 2), 0); // less than a word moves nothing
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_rcfg(hp, 0x34), 0);
  EXPECT_EQ(out_cap.text(), "Unhandled MMIOCTL function=15\n");
  EXPECT_TRUE(sim.requests().empty()); // nothing went to the driver
}

} // namespace
