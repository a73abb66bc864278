// JTAG shifts, boundary-scan samples and node messages on simulated cards,
// through the card command mailbox and through the USB JTAG link.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>

#include "device/jtag_fixture.h"
#include "device/usbjtag.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/jtag/usbctl.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::sim::JtagDevice;
using qor::sim::Platform;
using qortest::Cmd;

namespace {

// One card kind of the matrix: type, the port whose chain holds the tested
// device, and where that chain is.
struct Kind {
  const char* what;
  int type;
  int revision;
  const char* pm1; // the processor module fitted in site 1 (nullptr: none)
  int port;        // port given to qub_jtag
  uint32_t chain;  // chain code the card routes to
  int irlen;
  bool intel;
};
const Kind kKinds[] = {
    {"series 5, HESTRA PM", 5, 0, "HESTRA", 11, 0x23, 10, false},
    {"series 5, HESTRAX PM", 6, 0, "HESTRAX", 11, 0x13, 14, false},
    {"series 5, ORVEK PM", 7, 0, "ORVEK", 11, 0x13, 10, true},
    {"series 5 family 9, main FPGA", 9, 0, nullptr, 0, 0x1010, 10, true},
    {"series 5 family 8, main FPGA", 8, 2, nullptr, 0, 0x1030, 6, false},
    {"series 5 family 0, main FPGA", 5, 0, nullptr, 0, 0x1010, 14, false},
    {"series 4, default port (PM 1)", 4, 0, "HESTRA", -1, 0x23, 10, false},
    {"series 1-3, PM 1", 3, 0, "MORVAN", 11, 0x13, 10, false},
};

// The configuration items that open a card with the given processor module
// in site 1.
std::string pm_items(const char* pm1) {
  return pm1 ? std::string("IOM=TEST,MPM=1,PM1=") + pm1 : std::string("IOM=TEST");
}

class JtagCardKinds : public testing::TestWithParam<Kind> {
protected:
  void SetUp() override {
    const Kind& k = GetParam();
    ASSERT_TRUE(rig.handle) << k.what;
    JtagDevice d;
    d.idcode = 0x0DD0C0DE;
    d.usercode = 0x5E5E0001;
    d.irlen = k.irlen;
    d.intel = k.intel;
    jt = qor::sim::fit_jtag(*card, {{{k.chain, d}}, {}});
    sim.clear_trace();
  }
  qor::test::OpenedCard rig{CardDesc::of_type(GetParam().type, GetParam().revision),
                            {.items = pm_items(GetParam().pm1)}};
  Platform& sim = rig.sim;
  qor::sim::Card* card = rig.card;
  QUBSTRUCT& h = rig.h;
  std::shared_ptr<qor::sim::CardJtag> jt;
};

TEST_P(JtagCardKinds, IdcodeAndUsercodeThroughTheMailbox) {
  const Kind& k = GetParam();
  int32_t w = 0x5A71D;
  EXPECT_EQ(qub_jtag(&h, k.port, 0x3FC9, &w, -32, 0), 0) << k.what;
  EXPECT_EQ(uint32_t(w), 0x0DD0C0DEu) << k.what;
  w = 0;
  qub_jtag(&h, k.port, 0x3FC8, &w, -32, 0);
  EXPECT_EQ(uint32_t(w), 0x5E5E0001u) << k.what;
}

TEST_P(JtagCardKinds, BoundaryScanWordZeroIsTheIdcode) {
  const Kind& k = GetParam();
  EXPECT_EQ(uint32_t(qub_idbscan(&h, k.port, 0)), 0x0DD0C0DEu) << k.what;
  EXPECT_EQ(uint32_t(qub_idbscan(&h, k.port, 2)), 0x0DD0C0DEu ^ uint32_t(0x9E3779B9u * 2)) << k.what;
}

TEST_P(JtagCardKinds, SilentDeviceReadsAllOnes) {
  jt->chains.device(GetParam().chain)->silent = true;
  int32_t w = 0;
  EXPECT_EQ(qub_jtag(&h, GetParam().port, 0x3FC9, &w, -32, 0), 0);
  EXPECT_FALSE(sim.commands().empty());
  EXPECT_EQ(uint32_t(w), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JtagCardKinds, testing::ValuesIn(kKinds));

// A series-5 card with a HESTRA PM in site 1 (chain 0x23, select 0x20230000).
struct HestraCard : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(rig.handle);
    JtagDevice d;
    d.idcode = 0x1124A093;
    d.irlen = 10;
    jt = qor::sim::fit_jtag(*card, {{{0x23, d}}, {0x23, 0x1010}});
    sim.clear_trace();
  }
  std::vector<Cmd> commands() {
    std::vector<Cmd> r;
    for (const auto& e : qor::test::commands(sim)) r.push_back({int(e.cmd[0]), e.cmd[1], e.cmd[2], e.cmd[3]});
    return r;
  }
  qor::test::OpenedCard rig{CardDesc::of_type(5), {.items = pm_items("HESTRA")}};
  Platform& sim = rig.sim;
  qor::sim::Card* card = rig.card;
  QUBSTRUCT& h = rig.h;
  std::shared_ptr<qor::sim::CardJtag> jt;
  static constexpr uint32_t J = 0x20230000u;
};

TEST_F(HestraCard, IdbscanIndexTwoIsTheCardCommandSequence) {
  EXPECT_EQ(uint32_t(qub_idbscan(&h, 11, 2)), 0x1124A093u ^ uint32_t(0x9E3779B9u * 2));
  const std::vector<Cmd> want = {
      {20, 0x380000DF, 0xFF040000, J | 0xF}, {20, 0, 0, J | 0xF0F}, {20, 0, 0, J | 0xF0F},
      {20, 0x80000000, 0, J | 0xF0F},        {20, 255, 0, J | 1},
  };
  EXPECT_EQ(commands(), want);
}

TEST_F(HestraCard, LongReadIsStagedThroughCardMemory) {
  std::vector<int32_t> w(40, 0);
  w[0] = 0x0F0F;
  EXPECT_EQ(qub_jtag(&h, 11, 0x3FC1, w.data(), -1280, 0), 0);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(uint32_t(w[i]), 0x1124A093u ^ uint32_t(0x9E3779B9u * i)) << i;
  std::vector<Cmd> want = {
      {20, 0x380000DF, 0xFF040000, J | 0xF}, {2, 0x27F80, 0, 0}, // the staging lease looks at the channel queue
      {1, 0x27A00, 0x0F0F, 0xFFFFFFFF},      {20, 0xFFFFFFF4, 0x27A00, J | 32},
      {4, 0x27A00, 32u << 16 | 32u, 0x205},
  };
  for (int i = 0; i < 7; ++i) want.push_back({20, 0, 0, J | 0xF0F});
  want.push_back({20, 0x80000000, 0, J | 0xF0F});
  want.push_back({20, 255, 0, J | 1});
  EXPECT_EQ(commands(), want);
}

TEST_F(HestraCard, LongWriteIsStagedThroughCardMemory) {
  std::vector<int32_t> d(19);
  for (int i = 0; i < 19; ++i) d[size_t(i)] = 0x3000 + i;
  EXPECT_EQ(qub_jtag(&h, 11, 0x3FC2, d.data(), 600, 0), 0);
  const std::vector<Cmd> want = {
      {20, 0x380000DF, 0xFF080000, J | 0xF}, {2, 0x27F80, 0, 0},       {4, 0x27A00, 17u << 16 | 17u, 0x201},
      {20, 0xFFFFFFF5, 0x27A00, J | 17},     {20, 0, 0x3011, J | 0xF}, {20, 0xFF800000, 0x3012, J | 0xF},
  };
  EXPECT_EQ(commands(), want);
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(card->mem(0x27A00 + i), 0x3000 + i);
  EXPECT_EQ(h.lcount, 0);
}

TEST_F(HestraCard, StagingInUseByAQueuedChannelRefusesLongShiftsOnly) {
  card->set_mem(0x27F80, 0x27A00); // channel 49's block is on the card's queue
  card->set_mem(0x27F81, 0);
  std::vector<int32_t> w(40, 0);
  int r = 0;
  std::string out = qor::test::captured([&] { r = qub_jtag(&h, 11, 0x3FC1, w.data(), -1280, 0); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(out.find("in use by DMA channel 49"), std::string::npos);
  EXPECT_EQ(card->mem(0x27A00), 0u); // the live block was not touched
  EXPECT_EQ(h.lcount, 0);
  EXPECT_EQ(qub_jtag(&h, 11, 0x3FC1, w.data(), -256, 0), 0);
  EXPECT_EQ(uint32_t(w[0]), 0x1124A093u);
}

TEST_F(HestraCard, BscanPrintsFortyLines) {
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_bscan(&h, 11), 0); });
  char first[64], last[64];
  std::snprintf(first, sizeof first, "BScan %04d = %08x\n", 0, 0x1124A093u);
  std::snprintf(last, sizeof last, "BScan %04d = %08x\n", 1248, 0x1124A093u ^ uint32_t(0x9E3779B9u * 39));
  EXPECT_EQ(out.rfind(first, 0), 0u);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 40);
  EXPECT_NE(out.find(last), std::string::npos);
}

TEST_F(HestraCard, BadMagicIsRefused) {
  h.magic = 0; // a corrupted handle: no call of the library writes a wrong magic word
  qor::test::Capture err_cap(qor::test::Stream::Err);
  EXPECT_EQ(qub_jtag(&h, 11, 0x3FC9, nullptr, 0, 0), -1);
  EXPECT_EQ(qub_sendrecv(&h, 1, nullptr, nullptr, 0, 0, 0, 1), -1);
  err_cap.text();
  EXPECT_TRUE(sim.commands().empty());
  h.magic = QUB_MAGIC; // so that the handle can be closed
}

TEST_F(HestraCard, NodeMessageRoundTrip) {
  auto& nb = jt->nodes.at(0x23);
  for (uint32_t i = 0; i < 4; ++i) nb.memory[0x40 + i] = 0xFACE0000 + i;
  uint32_t out[4] = {};
  EXPECT_EQ(qub_msg(&h, 1, 3, 0x100, out, 0, 16, -1), 16);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0xFACE0000 + i);
  uint32_t v[2] = {0x1111, 0x2222};
  EXPECT_EQ(qub_send(&h, 1, nullptr, v, 8, 0), 8);
  EXPECT_EQ(nb.messages, 2);
}

TEST_F(HestraCard, ChecksumErrorIsRetried) {
  auto& nb = jt->nodes.at(0x23);
  nb.ckerr_count = 2;
  nb.memory[0] = 0x77;
  uint32_t out = 0;
  std::string text = qor::test::captured([&] { EXPECT_EQ(qub_msg(&h, 1, 1, 0, &out, 0, 4, -1), 4); });
  EXPECT_EQ(out, 0x77u);
  EXPECT_NE(text.find("retry=63"), std::string::npos);
  EXPECT_NE(text.find("retry=62"), std::string::npos);
  EXPECT_EQ(nb.bad_checksums, 2);
}

TEST_F(HestraCard, SilentNodeIsBoundedInVirtualTime) {
  auto& nb = jt->nodes.at(0x23);
  nb.mode = qor::sim::NodeMode::Silent;
  nb.words[0] = 0x55000855u;
  uint32_t out[2] = {};
  const uint64_t t0 = sim.virtual_clock().now_us();
  int r = 0;
  std::string text = qor::test::captured([&] { r = qub_recv(&h, 1, nullptr, out, 8, 0); });
  EXPECT_EQ(r, -1);
  const uint64_t spent = sim.virtual_clock().now_us() - t0;
  EXPECT_GE(spent, 8000u);
  EXPECT_LT(spent, 100000u);
  EXPECT_NE(text.find("Bad QUB Node=1 response key=55000855"), std::string::npos);
}

TEST_F(HestraCard, MainFpgaNodeZero) {
  auto& nb = jt->nodes.at(0x1010);
  nb.memory[0x200000 / 4 % 4096] = 0;
  uint32_t w = 0x22FF;
  EXPECT_EQ(qub_msg(&h, 0, 4, 0x10, &w, 4, 0, -1), 0);
  EXPECT_EQ(nb.memory[4], 0x22FFu);
  EXPECT_EQ(nb.messages, 1);
}

TEST(HestraCards, NodeFiveOnTwoPmsSendsNothing) {
  qor::test::OpenedCard two{CardDesc::of_type(5), {.items = "IOM=TEST,PM1=HESTRA,PM2=HESTRA"}};
  ASSERT_TRUE(two.handle);
  ASSERT_EQ(two.h.npm, 2);
  two.sim.clear_trace();
  uint32_t v = 0;
  EXPECT_EQ(qub_sendrecv(&two.h, 5, nullptr, &v, 4, 4, 0, 8), 0);
  EXPECT_EQ(qub_send(&two.h, 5, nullptr, &v, 4, 0), 0);
  EXPECT_TRUE(two.sim.commands().empty());
}

// A USB-attached card: the platform's card for the driver node, the card's
// registers, card commands and JTAG shifts through the fake controller.
struct UsbCard : HestraCard {
  std::unique_ptr<qor::sim::UsbController> ctl;
  qor::sim::JtagChains usbchains;
  std::unique_ptr<qor::os::VirtualClock::Timer> poller; // goes before ctl
  void SetUp() override {
    HestraCard::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(qub_usblink_attach(sv[0]), 1);
    ctl = std::make_unique<qor::sim::UsbController>(sv[1]);
    JtagDevice d;
    d.idcode = 0x0AB0C0DE;
    d.irlen = 10;
    usbchains.add(0x23, d);
    ctl->jtag = [this](uint32_t a, uint32_t dd, uint32_t l) { return usbchains.command(a, dd, l); };
    ctl->bulk_read = [this](int, uint32_t, uint32_t lanes, uint32_t first, std::vector<uint32_t>& o) {
      for (auto& x : o) x = usbchains.command(0, first, lanes);
    };
    ctl->reg_read = [](uint32_t off, uint32_t, uint32_t) { return 0xC0000000u | off; };
    ctl->card_cmd = [](const uint32_t c[5]) { return c[1] + 1; };
    // The controller answers on every move of the clock.
    poller = std::make_unique<qor::os::VirtualClock::Timer>(sim.virtual_clock(), [this](uint64_t now) {
      ctl->poll();
      poller->at(now + 1);
    });
    poller->at(0);
  }
  void TearDown() override {
    qub_usblink_close();
    HestraCard::TearDown();
  }
};

TEST_F(UsbCard, IdbscanThroughTheLink) {
  EXPECT_EQ(uint32_t(qub_idbscan(&h, 11, 0)), 0x0AB0C0DEu);
  EXPECT_TRUE(sim.commands().empty()); // nothing went through the mailbox
  ASSERT_FALSE(ctl->frames.empty());
  EXPECT_EQ(ctl->frames[0].type, 20);
}

TEST_F(UsbCard, LongReadThroughTheLinkIsOneBulkFrame) {
  std::vector<int32_t> w(40, 0);
  EXPECT_EQ(qub_jtag(&h, 11, 0x3FC1, w.data(), -1280, 0), 0);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(uint32_t(w[i]), 0x0AB0C0DEu ^ uint32_t(0x9E3779B9u * i)) << i;
  int bulk = 0;
  for (auto& f : ctl->frames) bulk += f.type == 21;
  EXPECT_EQ(bulk, 1);
}

TEST_F(UsbCard, RegistersAndCardCommandsGoOverTheLink) {
  int32_t v = 0;
  EXPECT_EQ(io_ctl(&h, 1, 0x48, &v, 4), 4);
  EXPECT_EQ(uint32_t(v), 0xC0000048u);
  EXPECT_EQ(qub_acmd(&h, 2, 0x1000, 0, 0), 0x1001);
  EXPECT_TRUE(sim.commands().empty());
}

TEST_F(UsbCard, FifoTailsMoveOnlyTheirBytes) {
  // A 6-byte read ends with a 2-byte request: only those 2 bytes are stored.
  uint8_t in[8];
  std::memset(in, 0xEE, sizeof in);
  EXPECT_EQ(qub_rfifo(&h, in, 6, 0x1000000), 6);
  const uint32_t w = 0xC0000040u;
  EXPECT_EQ(std::memcmp(in, &w, 4), 0);
  EXPECT_EQ(std::memcmp(in + 4, &w, 2), 0);
  EXPECT_EQ(in[6], 0xEE);
  EXPECT_EQ(in[7], 0xEE);
  // A write neither reads past the caller's data nor overwrites it.
  std::vector<uint32_t> written;
  ctl->reg_write = [&](uint32_t, uint32_t data, uint32_t) { written.push_back(data); };
  const uint8_t out[6] = {1, 2, 3, 4, 5, 6};
  auto copy = std::make_unique<uint8_t[]>(6); // exactly 6 bytes, for the sanitizer
  std::memcpy(copy.get(), out, 6);
  ctl->frames.clear();
  EXPECT_EQ(qub_wfifo(&h, copy.get(), 6, 0x1000000), 6);
  EXPECT_EQ(std::memcmp(copy.get(), out, 6), 0);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], 0x04030201u);
  EXPECT_EQ(written[1], 0x0605u);
}

TEST_F(UsbCard, FailedLinkRequestIsNotAValue) {
  ctl->silent = true;
  int32_t v = 0x1234;
  int st = 0;
  qor::test::captured([&] { st = io_ctl(&h, 1, 0x48, &v, 4); });
  EXPECT_EQ(st, 0);
  EXPECT_EQ(v, 0x1234); // nothing stored
  int32_t a = 0;
  qor::test::captured([&] { a = qub_acmd(&h, 20, 0x380000DF, 0, 0x2023000F); });
  EXPECT_EQ(uint32_t(a), ACMD_TIMEOUT);
}

TEST_F(UsbCard, BscanPrintsFortyLines) {
  std::string out = qor::test::captured([&] { EXPECT_EQ(qub_bscan(&h, 11), 0); });
  char first[64], last[64];
  std::snprintf(first, sizeof first, "BScan %04d = %08x\n", 0, 0x0AB0C0DEu);
  std::snprintf(last, sizeof last, "BScan %04d = %08x\n", 1248, 0x0AB0C0DEu ^ uint32_t(0x9E3779B9u * 39));
  EXPECT_EQ(out.rfind(first, 0), 0u);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 40);
  EXPECT_NE(out.find(last), std::string::npos);
}

} // namespace
