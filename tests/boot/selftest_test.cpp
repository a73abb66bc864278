// The numbered self-tests of qub_test: the dispatcher and the card and bus
// tests, on simulated cards of every bus card kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "device/upcalls.h"
#include "hw/blocks.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "platform/sim/boot/busmaster.h"
#include "platform/sim/card.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "support/text_count.h"

using qor::sim::CardDesc;
using qor::test::Capture;
using qor::test::OpenedCard;
using qor::test::Stream;

namespace {

namespace hw = qor::hw;

using qor::test::count_of;

// A card with TP/TPCNT and further flags in its configuration string.
std::unique_ptr<OpenedCard> card_with(const CardDesc& d, const std::string& items = "IOM=TEST") {
  return std::make_unique<OpenedCard>(d, qor::test::Opening{.items = items});
}

// Records what the program writes to the configuration port and answers
// reads with the low bytes of a counter.
struct CfgPort {
  explicit CfgPort(qor::sim::Card& c) {
    c.remove_register_port(hw::kRegIocByte);
    c.set_register_port(hw::kRegIocByte, [this](qor::sim::Card&, bool write, uint32_t v) -> uint32_t {
      if (write) {
        writes.push_back(v);
        return 0;
      }
      return 0x100u + uint32_t(reads++);
    });
  }
  std::vector<uint32_t> writes;
  int reads = 0;
};

// The card boot the card layer registered, replaced by one that answers
// `result` for the length of a test.
class FakeReset {
public:
  explicit FakeReset(int result) : keep_(qor::device::up::card.boot_card.get()) {
    calls = 0;
    answer = result;
    qor::device::up::card.boot_card.set([](QUBSTRUCT*, int) {
      ++calls;
      return answer;
    });
  }
  ~FakeReset() { qor::device::up::card.boot_card.set(keep_); }
  static inline int calls = 0;
  static inline int answer = 1;

private:
  int (*keep_)(QUBSTRUCT*, int);
};

// Card commands of one function taken since the trace was cleared.
size_t commands_of(const OpenedCard& c, int fn) { return qor::test::commands(c.sim, fn).size(); }

const int kBusKinds[] = {3, 4, 5, 6, 7, 8, 9, 10, 12};

TEST(SelfTest, RefusesAPortHandle) {
  OpenedCard c(CardDesc::of_type(5), {.items = "IOM=TEST,PORT=MODULE1"});
  ASSERT_TRUE(c.handle);
  ASSERT_EQ(c.h.ptype, 3);
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 2, 0), -1);
  EXPECT_EQ(out.text(), "Cannot run tests on specific card ports. Check configuration.\n");
}

TEST(SelfTest, ClearsFlagBits16And17AndGivesTheLockBack) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  c.h.flags |= 0x30000u | QUBF_TEST;
  EXPECT_EQ(qub_test(&c.h, 93, 0), 0);
  EXPECT_EQ(c.h.flags & 0x30000u, 0u);
  EXPECT_NE(c.h.flags & QUBF_TEST, 0u);
  EXPECT_EQ(qub_lock(&c.h, 5), 0);
}

TEST(SelfTest, UnknownNumbersDoNothing) {
  for (int t : {42, 95, 229, 5000}) {
    OpenedCard c(CardDesc::of_type(5));
    ASSERT_TRUE(c.handle);
    c.sim.clear_trace();
    EXPECT_EQ(qub_test(&c.h, t, 1), 0) << t;
    EXPECT_EQ(commands_of(c, -1), 0u) << t;
  }
}

// The reset of tests 0 and 1 fails while the card boot answers -1.
TEST(SelfTest, AFailedResetGivesOneForTest1AndMinusOneForTest0) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  FakeReset reset(-1);
  Capture err(Stream::Err);
  int one = 0, zero = 0;
  {
    Capture out;
    one = qub_test(&c.h, 1, 1);
    zero = qub_test(&c.h, 0, 1);
  }
  EXPECT_EQ(one, 1);
  EXPECT_EQ(zero, -1);
  EXPECT_EQ(err.text(), "Testing RESET     ... 1 errs \nTesting RESET     ... 1 errs \n");
}

// The banners of test 0 on a card: reset, 2-5, 6 on cards without an FPGA
// generation, 7, and the checksum on cards that are not series cards.
std::string sequence_banners(const QUBSTRUCT& h) {
  std::string s =
      "Testing RESET     ... 0 errs \nTesting MBX/REG   ... 0 errs \nTesting CARD mem  ... 0 errs \n"
      "Testing FIFO      ... 0 errs \nTesting IOC Reg   ... 0 errs \n";
  if (h.fgen == 0) s += "Testing CARD DMA  ... 0 errs \n";
  s += "Testing PCI bus DMA lanes=" + std::to_string(h.buswidth) + " ... \n0 errs \n";
  if (h.type < 5 || h.type > 9) s += "Testing Checksum  ... 0 errs \n";
  return s;
}

TEST(SelfTest, BasicSequenceIsCleanOnBusCardKinds) {
  for (int type : {3, 4, 5, 6, 7, 8, 9, 10, 12}) {
    OpenedCard c(CardDesc::of_type(type));
    ASSERT_TRUE(c.handle) << type;
    FakeReset reset(1);
    Capture out;
    Capture err(Stream::Err);
    EXPECT_EQ(qub_test(&c.h, 0, 1), 0) << type;
    EXPECT_EQ(err.text(), sequence_banners(c.h)) << type;
    EXPECT_EQ(FakeReset::calls, 1) << type;
  }
}

TEST(SelfTest, BasicSequenceAddsTheChecksumOnOlderCards) {
  OpenedCard c(CardDesc::of_type(3));
  ASSERT_TRUE(c.handle);
  c.card->set_mem(14, 7);
  FakeReset reset(1);
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 0, 0), 7);
}

TEST(SelfTest, BasicSequenceSkipsTheIocTestAfterTenErrors) {
  OpenedCard c(CardDesc::of_type(8));
  ASSERT_TRUE(c.handle);
  qor::sim::Faults f;
  f.stuck_reg = hw::kRegOmb3;
  f.stuck_low = 0x80000000u;
  c.card->set_faults(f);
  FakeReset reset(1);
  c.sim.clear_trace();
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 0, 0), 256);
  for (const auto& e : qor::test::commands(c.sim, hw::kCmdIocWrite)) EXPECT_NE(e.cmd[1], 96u);
}

TEST(SelfTest, BridgeRegistersReadBackOnEveryBusCardKind) {
  for (int type : kBusKinds) {
    OpenedCard c(CardDesc::of_type(type));
    ASSERT_TRUE(c.handle) << type;
    Capture err(Stream::Err);
    EXPECT_EQ(qub_test(&c.h, 2, 1), 0) << type;
    EXPECT_EQ(err.text(), "Testing MBX/REG   ... 0 errs \n") << type;
    // The last round's words stay in the registers.
    EXPECT_EQ(c.card->peek(hw::kRegOmb3), uint32_t(-3 - 1020)) << type;
    EXPECT_EQ(c.card->peek(hw::kRegDmaAddr), 16u * 1020) << type;
  }
}

TEST(SelfTest, AStuckBridgeBitIsCountedAndListed) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  qor::sim::Faults f;
  f.stuck_reg = hw::kRegOmb3;
  f.stuck_low = 0x80000000u; // every OMB3 word of the test has bit 31 set
  c.card->set_faults(f);
  Capture err(Stream::Err);
  EXPECT_EQ(qub_test(&c.h, 2, 1), 256);
  const std::string text = err.text();
  EXPECT_EQ(count_of(text, "OMB3 got="), 256);
  EXPECT_NE(text.find("OMB3 got=7ffffffd expected=fffffffd  7ffffffd\n"), std::string::npos);
  EXPECT_NE(text.find("OMB3 got=7ffffc01 expected=fffffc01  7ffffc01\n"), std::string::npos);
  EXPECT_EQ(count_of(text, "OMB4 got="), 0);
  EXPECT_NE(text.find("256 errs \n"), std::string::npos);
}

TEST(SelfTest, CardMemoryKeepsTheRamp) {
  for (int type : {3, 5, 9}) {
    OpenedCard c(CardDesc::of_type(type));
    ASSERT_TRUE(c.handle) << type;
    EXPECT_EQ(qub_test(&c.h, 3, 0), 0) << type;
    const uint32_t base = c.h.cbase | 0x7A00u;
    EXPECT_EQ(c.card->mem(base), 0u) << type;
    EXPECT_EQ(c.card->mem(base + 1), 0xFFFFFFFFu) << type;
    EXPECT_EQ(c.card->mem(base + 2), 2u) << type;
    EXPECT_EQ(c.card->mem(base + 1023), uint32_t(-1023)) << type;
  }
}

TEST(SelfTest, FifoLoopsBackOnEveryBusCardKind) {
  for (int type : kBusKinds) {
    OpenedCard c(CardDesc::of_type(type));
    ASSERT_TRUE(c.handle) << type;
    Capture err(Stream::Err);
    EXPECT_EQ(qub_test(&c.h, 4, 1), 0) << type;
    EXPECT_EQ(err.text(), "Testing FIFO      ... 0 errs \n") << type;
    EXPECT_EQ(c.card->peek(hw::kRegMcsr) & 0xFFFu, 4u) << type;
  }
}

TEST(SelfTest, FifoWithoutLoopBackCountsEveryWord) {
  OpenedCard c(CardDesc::of_type(3));
  ASSERT_TRUE(c.handle);
  // A FIFO whose words go nowhere: the host reads nothing back.
  c.card->set_register_port(hw::kRegFifo, [](qor::sim::Card&, bool, uint32_t) { return 0u; });
  Capture err(Stream::Err);
  // Word k = 0 of both halves matches the empty FIFO's 0.
  EXPECT_EQ(qub_test(&c.h, 4, 1), 2046);
  EXPECT_NE(err.text().find("FIFO1 Got 0 expected ffffffff\n"), std::string::npos);
}

TEST(SelfTest, IocRegistersRunAHundredRounds) {
  for (int type : {3, 5}) {
    OpenedCard c(CardDesc::of_type(type));
    ASSERT_TRUE(c.handle) << type;
    c.sim.clear_trace();
    EXPECT_EQ(qub_test(&c.h, 5, 0), 0) << type;
    EXPECT_EQ(commands_of(c, hw::kCmdIocWrite), 1600u) << type;
    EXPECT_EQ(commands_of(c, hw::kCmdIocRead), 1600u) << type;
    // Round 99 is odd: bank A word 28 = -5 × 29, bank B = m AND -29.
    EXPECT_EQ(c.card->ioc(96 + 28), uint32_t(-145)) << type;
    EXPECT_EQ(c.card->ioc(160 + 28), type == 5 ? uint32_t(-29) : 0xE3u) << type;
    const auto writes = qor::test::commands(c.sim, hw::kCmdIocWrite);
    EXPECT_EQ(writes.front().cmd[3], type == 5 ? 4u : 1u) << type;
  }
}

TEST(SelfTest, IocRegisterTestStopsAfterTenErrors) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  // Register 96 keeps a wrong value: one error a round.
  c.card->add_ioc_watch([](qor::sim::Card& k, uint32_t reg, uint32_t v) {
    if (reg == 96) k.set_ioc(reg, v ^ 1);
  });
  c.sim.clear_trace();
  Capture err(Stream::Err);
  EXPECT_EQ(qub_test(&c.h, 5, 1), 10);
  EXPECT_EQ(commands_of(c, hw::kCmdIocWrite), 160u);
  const std::string text = err.text();
  EXPECT_NE(text.find("IOC IOM A got=00000001 expect=00000000 at=0 n=2 loop=0\n"), std::string::npos);
  EXPECT_NE(text.find("IOC IOM A got=fffffffa expect=fffffffb at=0 n=2 loop=9\n"), std::string::npos);
  EXPECT_EQ(count_of(text, "IOC IOM B"), 0);
}

// The IOC signature is the one the card's memory holds; the open leaves the
// handle's copy unknown.
TEST(SelfTest, IocRegistersAreNotReadBackOnSignatureSCards) {
  struct Case {
    const char* sig;
    bool read_back;
  };
  for (const Case k : {Case{"IOXS", false}, Case{"IOSX", false}, Case{"IINN", true}}) {
    OpenedCard c(qor::test::with_ioc_sig(CardDesc::of_type(4), k.sig));
    ASSERT_TRUE(c.handle);
    c.sim.clear_trace();
    EXPECT_EQ(qub_test(&c.h, 5, 0), 0) << k.sig;
    EXPECT_EQ(commands_of(c, hw::kCmdIocWrite), 1600u) << k.sig;
    EXPECT_EQ(commands_of(c, hw::kCmdIocRead), k.read_back ? 1600u : 0u) << k.sig;
  }
}

TEST(SelfTest, CardDmaMovesTheRampOnCardsWithoutGeneration) {
  for (int type : {3, 4, 5, 6, 10, 12}) {
    OpenedCard c(CardDesc::of_type(type));
    ASSERT_TRUE(c.handle) << type;
    ASSERT_EQ(c.h.fgen, 0) << type;
    c.sim.clear_trace();
    Capture out;
    Capture err(Stream::Err);
    EXPECT_EQ(qub_test(&c.h, 6, 1), 0) << type;
    EXPECT_EQ(err.text(), "Testing CARD DMA  ... 0 errs \n") << type;
    // The buffer is plain host memory: no driver DMA buffer is asked for.
    for (const auto& e : c.sim.trace())
      EXPECT_FALSE(e.kind == qor::sim::Event::Request && e.function == hw::kDrvDmaAlloc) << type;
    // The channel runs without a host ring: its index stays in the buffer,
    // so nothing is reported about it.
    const std::string said = out.text();
    EXPECT_EQ(count_of(said, "Bad DSTAT"), 0) << type << said;
    EXPECT_EQ(count_of(said, "Got AHIR"), 0) << type << said;
    // Series-5 cards: the 4096-word ramp sits in channel 1's staging.
    if (type == 5 || type == 6) {
      EXPECT_EQ(c.card->mem(0x1000000 + 4095), 4095u) << type;
    }
  }
}

TEST(SelfTest, CardDmaCountsWordsThatDidNotArrive) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  // A card that does not answer moves nothing.
  qor::sim::Faults f;
  f.silent = true;
  c.card->set_faults(f);
  Capture out;
  Capture err(Stream::Err);
  const int n = qub_test(&c.h, 6, 1);
  // Word 0 is 0 in the zeroed buffer: the other 4095 of the series-5 ramp
  // are missing.
  EXPECT_EQ(n, 4095);
  EXPECT_NE(err.text().find("DMA Got 0 expected 1 of 1000\n"), std::string::npos);
}

// A card whose channel-1 index reads one past the end of the buffer (its
// Hsize) while the channel runs and has moved nothing yet: the host reports
// each such read and takes 0, where the first transfer goes anyway. The
// data arrive; every report counts as an error of the test.
TEST(SelfTest, CardDmaCountsTheIndexFaultsItReports) {
  struct Case {
    int type;
    const char* line; // Hsize in host units: 4096 words in 64-byte units, 1024 words in 4-byte units
  } cases[] = {{5, "Bad DSTAT offset=100 size=100\n"}, {4, "Bad DSTAT offset=400 size=400\n"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    OpenedCard c(CardDesc::of_type(k.type));
    ASSERT_TRUE(c.handle);
    const uint32_t block = uint32_t(dmastkloc(&c.h, 1));
    qor::sim::Card& card = *c.card;
    card.add_word_port([&card, block](uint32_t word, bool write, uint32_t, uint32_t) -> std::optional<uint32_t> {
      if (write || (word & 0x0FFFFFFFu) != block + hw::Hindex) return std::nullopt;
      if (card.mem(block + hw::ToDo) == 0 || card.mem(block + hw::Hindex) != 0) return std::nullopt;
      return card.mem(block + hw::Hsize);
    });
    Capture out;
    Capture err(Stream::Err);
    const int n = qub_test(&c.h, 6, 1);
    const std::string said = out.text();
    const int reported = count_of(said, k.line);
    EXPECT_GT(reported, 0) << said;
    EXPECT_EQ(count_of(said, "Bad DSTAT"), reported) << said;
    EXPECT_EQ(count_of(said, "Got AHIR"), 0) << said;
    EXPECT_EQ(n, reported);
    EXPECT_EQ(err.text(), "Testing CARD DMA  ... " + std::to_string(reported) + " errs \n");
  }
}

TEST(SelfTest, CardDmaIsSkippedOnGenerationCards) {
  OpenedCard c(CardDesc::of_type(7));
  ASSERT_TRUE(c.handle);
  ASSERT_NE(c.h.fgen, 0);
  c.sim.clear_trace();
  Capture err(Stream::Err);
  EXPECT_EQ(qub_test(&c.h, 6, 1), 0);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(commands_of(c, -1), 0u);
}

TEST(SelfTest, BusDmaPrintsOnlyWordsOfItsBuffer) {
  auto c = card_with(CardDesc::of_type(5), "IOM=TEST,SIZE=4");
  ASSERT_TRUE(c->handle);
  qub_setkeyl(&c->h, 0, KEY_VERBOSE, 1);
  Capture out;
  Capture err(Stream::Err);
  qub_test(&c->h, 7, 1);
  const std::string w = "ffffffff ";
  EXPECT_EQ(count_of(out.text(), "Top -> " + w + w + w + w + "\nMid -> " + w + w + "\nEnd -> " + w + w + w + w + "\n"),
            1);
  EXPECT_EQ(err.text().rfind("Testing PCI bus DMA lanes=", 0), 0u);
}

// With the card's bus master both halves run to their end on every bus
// card kind, the card-to-host half leaving its cycle stamps in the buffer
// (a card without a bus master never clears MCSR bit 4: each half then
// gives up after its second of polls).
TEST(SelfTest, BusDmaRunsBothHalvesOnEveryBusCardKind) {
  for (int type : kBusKinds) {
    auto c = card_with(CardDesc::of_type(type), "IOM=TEST,SIZE=4096,BLOCK=1024");
    ASSERT_TRUE(c->handle) << type;
    auto bm = qor::sim::fit_bus_master(*c->card);
    qub_setkeyl(&c->h, 0, KEY_VERBOSE, 1);
    Capture out;
    Capture err(Stream::Err);
    EXPECT_EQ(qub_test(&c->h, 7, 1), 0) << type;
    EXPECT_EQ(bm->started, 2) << type;
    EXPECT_EQ(bm->finished, 2) << type;
    EXPECT_EQ(bm->stopped, 0) << type;
    EXPECT_EQ(count_of(out.text(), "Input  SRate = 0.000000"), 0) << type << out.text();
    EXPECT_EQ(count_of(out.text(), "Input  SRate = "), 1) << type << out.text();
    // The first word of the buffer is the counter's first stamp.
    EXPECT_NE(out.text().find("Top -> 40000000 "), std::string::npos) << type << out.text();
  }
}

TEST(SelfTest, BusDmaRunsTheDirectionsTpNames) {
  // Output runs start the bus master with the command bits 0x1090.
  struct Case {
    int tp, outputs;
  };
  for (const Case k : {Case{1, 1}, Case{2, 0}, Case{0, 1}, Case{3, 1}}) {
    auto c = card_with(CardDesc::of_type(5), "IOM=TEST,SIZE=1024,BLOCK=256,TP=" + std::to_string(k.tp));
    ASSERT_TRUE(c->handle);
    int outputs = 0;
    c->card->add_mcsr_watch([&outputs](qor::sim::Card&, uint32_t v) { outputs += (v & 0x1090u) == 0x1090u; });
    Capture out;
    EXPECT_EQ(qub_test(&c->h, 7, 0), 0) << k.tp;
    EXPECT_EQ(outputs, k.outputs) << k.tp;
  }
}

TEST(SelfTest, BusDmaRefusesABufferItCannotMap) {
  for (const char* size : {"SIZE=0", "SIZE=-4", "SIZE=1073741824"}) {
    auto c = card_with(CardDesc::of_type(5), std::string("IOM=TEST,") + size);
    ASSERT_TRUE(c->handle);
    Capture err(Stream::Err);
    EXPECT_EQ(qub_test(&c->h, 7, 1), 1) << size;
    EXPECT_NE(err.text().find("\nCould not map buffer of size"), std::string::npos) << size;
  }
}

TEST(SelfTest, TransceiverSettingsAreReadThroughTheConfigurationPort) {
  auto c = card_with(CardDesc::of_type(6), "IOM=TEST,TXPA=3,TXPD=0x1234");
  ASSERT_TRUE(c->handle);
  CfgPort port(*c->card);
  Capture out;
  EXPECT_EQ(qub_test(&c->h, 8, 0), 0);
  const std::string text = out.text();
  EXPECT_EQ(text.rfind("Testing LUF6 PCIe settings ... \nDRP a=0040 d=0100\nDRP a=0041 d=0302\n", 0), 0u);
  EXPECT_EQ(count_of(text, "DRP a="), 64);
  EXPECT_NE(text.find("DRP a=007f d=7f7e\n"), std::string::npos);
  ASSERT_EQ(port.writes.size(), 3u + 64u);
  EXPECT_EQ(port.writes[0], 0x30000206u);
  EXPECT_EQ(port.writes[1], 0x34u);
  EXPECT_EQ(port.writes[2], 0x12u);
  EXPECT_EQ(port.writes[3], 0x30000280u);
  EXPECT_EQ(port.writes.back(), 0x300002FEu);
}

TEST(SelfTest, NackInjectionAndConfigurationItems) {
  struct Case {
    std::string items;
    int test;
    std::vector<uint32_t> writes;
    std::string out;
  };
  const Case cases[] = {
      {"IOM=TEST,TPCNT=5", 17, {0x10010000u, 5, 0x10000000u}, "Inject PCIe NACK reg=0x05\n"},
      {"IOM=TEST", 17, {0x10010000u, 1, 0x10000000u}, "Inject PCIe NACK reg=0x01\n"},
      {"IOM=TEST,TPCNT=0x1A2", 17, {0x10010000u, 0xA2, 0x10000000u}, "Inject PCIe NACK reg=0x1a2\n"},
      {"IOM=TEST",
       209,
       {0x10000700u, 0, 0x10000701u, 0, 0x10000702u, 0, 0x10000703u, 0, 0x10000704u, 0, 0x10000705u, 3, 0x10000706u,
        0x12, 0x10000707u, 0},
       ""},
  };
  for (const Case& k : cases) {
    auto c = card_with(CardDesc::of_type(6), k.items);
    ASSERT_TRUE(c->handle);
    CfgPort port(*c->card);
    Capture out;
    EXPECT_EQ(qub_test(&c->h, k.test, 0), 0) << k.items;
    EXPECT_EQ(out.text(), k.out) << k.items;
    EXPECT_EQ(port.writes, k.writes) << k.items;
  }
}

TEST(SelfTest, ReattachAsksTheDriverAndReadsTheRevision) {
  OpenedCard c(CardDesc::of_type(5, 2));
  ASSERT_TRUE(c.handle);
  c.sim.clear_trace();
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 91, 1), 0);
  EXPECT_EQ(out.text(), "ReAttaching card ... \nEPROM Revision 52\n");
  bool asked = false;
  for (const auto& e : c.sim.trace())
    if (e.kind == qor::sim::Event::Request && e.function == 99) asked = true;
  EXPECT_TRUE(asked);
}

TEST(SelfTest, PinLoopBackOnA32BitBus) {
  OpenedCard c(CardDesc::pci(3, 0, true, false));
  ASSERT_TRUE(c.handle);
  ASSERT_EQ(c.h.buswidth, 4);
  EXPECT_EQ(qub_test(&c.h, 92, 1), 0);
  EXPECT_EQ(c.card->peek(hw::kRegOmb4), 0x55555555u); // round 999
}

TEST(SelfTest, PinLoopBackCountsAStuckPin) {
  OpenedCard c(CardDesc::pci(3, 0, true, false));
  ASSERT_TRUE(c.handle);
  qor::sim::Faults f;
  f.stuck_reg = hw::kRegOmb4;
  f.stuck_low = 0x80000000u;
  c.card->set_faults(f);
  Capture err(Stream::Err);
  // Even rounds that are not multiples of 16 expect 0xAAAAAAAA: 500 - 63.
  EXPECT_EQ(qub_test(&c.h, 92, 1), 437);
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("Oops got 2aaaaaaa not aaaaaaaa\n", 0), 0u);
  EXPECT_EQ(count_of(text, "Oops"), 437);
}

TEST(SelfTest, PinLoopBackIsRefusedWhereItCannotRun) {
  struct Case {
    CardDesc desc;
    std::string says;
  };
  const Case cases[] = {{CardDesc::pci(3, 0, true, true), "Should be on a 32-bit bus for this \n"},
                        {CardDesc::pci(12, 0, true, false), "Not supported on series 2 cards \n"}};
  for (const Case& k : cases) {
    OpenedCard c(k.desc);
    ASSERT_TRUE(c.handle);
    c.sim.clear_trace();
    Capture err(Stream::Err);
    EXPECT_EQ(qub_test(&c.h, 92, 1), 0);
    EXPECT_EQ(err.text(), k.says);
    EXPECT_EQ(c.card->peek(hw::kRegOmb4), 0u);
  }
}

TEST(SelfTest, McsrTests) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  {
    Capture out;
    EXPECT_EQ(qub_test(&c.h, 227, 0), 0);
    EXPECT_EQ(out.text(), "MCSR Write = 0x830\n");
  }
  EXPECT_EQ(c.card->peek(hw::kRegMcsr) & 0xFFFu, 0x830u);
  {
    Capture out;
    EXPECT_EQ(qub_test(&c.h, 228, 0), 0);
    char want[64];
    std::snprintf(want, sizeof want, "MCSR Read = 0x%x\n", c.card->peek(hw::kRegMcsr));
    EXPECT_EQ(out.text(), want);
  }
  EXPECT_EQ(qub_test(&c.h, 93, 0), 0);
  EXPECT_EQ(c.card->peek(hw::kRegMcsr) & 0xFFFu, 0u);
}

} // namespace

namespace {

TEST(SelfTest, CounterCodersUndoEachOtherOver28Bits) {
  OpenedCard c(CardDesc::of_type(5));
  ASSERT_TRUE(c.handle);
  Capture out;
  EXPECT_EQ(qub_test(&c.h, 96, 1), 0);
  EXPECT_EQ(out.text(),
            "Performing timecode counter tests ... \nSingle clutch 0 bad of 268435456\n"
            "Double clutch 0 bad of 268435456\n");
}

} // namespace
