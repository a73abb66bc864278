#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

#include "device/jtag.h"
#include "device/jtag_fixture.h"
#include "device/usbjtag.h"
#include "os/clock.h"
#include "platform/sim/jtag/usbctl.h"
#include "support/capture.h"

namespace usb = qor::device::usb;
using qortest::Cmd;
using qortest::sim_handle;

namespace {

std::vector<uint8_t> le(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  return b;
}

TEST(UsbFrame, ArgumentFrameIsTwentyBytes) {
  std::array<uint8_t, usb::kMaxFrame> f{};
  size_t n = usb::encode_frame(f, 20, 0x380000DF, 0xFF240000, 0x2023000F);
  ASSERT_EQ(n, 20u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 20), le({0x12345678, 20, 0x380000DF, 0xFF240000, 0x2023000F}));
  EXPECT_EQ(f[0], 0x78);
  EXPECT_EQ(f[3], 0x12);
}

TEST(UsbFrame, CardCommandFrameCarriesTheTwentyByteCommand) {
  std::array<uint8_t, usb::kMaxFrame> f{};
  const uint32_t cmd[5] = {2, 0x1000, 0, 0, 2 ^ 0x1000};
  size_t n = usb::encode_frame(f, 3, 9, 9, 9, cmd);
  ASSERT_EQ(n, 28u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.end()), le({0x12345678, 3, 2, 0x1000, 0, 0, 0x1002}));
}

TEST(UsbFrame, DecodeSkipsNoiseAndWaitsForWholeFrames) {
  std::vector<uint8_t> in = {0xEE, 0x01};
  auto f = le({0x12345678, 21, 0, 0xFFFFFFFB, 0x2023F0F});
  in.insert(in.end(), f.begin(), f.end());
  usb::Decoded d = usb::decode_frame(std::span<const uint8_t>(in).first(in.size() - 1));
  EXPECT_FALSE(d.frame);
  EXPECT_EQ(d.used, 2u); // the noise only
  d = usb::decode_frame(in);
  ASSERT_TRUE(d.frame);
  EXPECT_EQ(d.used, in.size());
  EXPECT_EQ(d.frame->type, 21);
  EXPECT_EQ(int32_t(d.frame->w[1]), -5);
  EXPECT_EQ(d.frame->w[2], 0x2023F0Fu);
}

TEST(UsbFrame, DataPhases) {
  EXPECT_EQ(usb::data_phase(21, 5).send_bytes, 20u);
  EXPECT_EQ(usb::data_phase(21, 5).recv_bytes, 0u);
  EXPECT_EQ(usb::data_phase(21, -5).send_bytes, 4u);
  EXPECT_EQ(usb::data_phase(21, -5).recv_bytes, 20u);
  EXPECT_EQ(usb::data_phase(5, 3).send_bytes, 12u);
  EXPECT_EQ(usb::data_phase(20, 5).send_bytes, 0u);
}

// A card of family 8 and a fake USB controller run from the platform's
// virtual clock: the controller answers whenever the library waits.
struct WithController : testing::Test {
  qortest::SimHandle h = sim_handle(8);
  qor::os::VirtualClock& vc = h.sim().virtual_clock();
  std::unique_ptr<qor::sim::UsbController> ctl;
  std::unique_ptr<qor::os::VirtualClock::Timer> poller; // goes before ctl
  // The controller on descriptor fd, answering on every move of the clock.
  void run_controller(int fd) {
    ctl = std::make_unique<qor::sim::UsbController>(fd);
    poller = std::make_unique<qor::os::VirtualClock::Timer>(vc, [this](uint64_t now) {
      ctl->poll();
      poller->at(now + 1);
    });
    poller->at(0);
  }
  void TearDown() override {
    poller.reset();
    qor::device::usb_link_close();
  }
};

// A USB-attached card: the link on one end of a socket pair, the fake
// controller on the other.
struct UsbLink : WithController {
  void SetUp() override {
    ASSERT_TRUE(h.opened());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(qor::device::usb_link_attach(sv[0]), 1);
    run_controller(sv[1]);
  }
};

TEST_F(UsbLink, RegisterReadReturnsTheControllersStatus) {
  ctl->reg_read = [](uint32_t off, uint32_t, uint32_t) { return off == 0x48 ? 0x8000000Au : 0u; };
  int32_t w = 0;
  EXPECT_EQ(uint32_t(extjtag(h.get(), 1, 0x48, 0, 4, &w)), 0x8000000Au);
  ASSERT_EQ(ctl->frames.size(), 1u);
  EXPECT_EQ(ctl->received, le({0x12345678, 1, 0x48, 0, 4}));
}

TEST_F(UsbLink, CardCommandFrame) {
  ctl->card_cmd = [](const uint32_t c[5]) { return c[0] == 2 && c[1] == 0x1000 ? 0x77u : 0u; };
  int32_t cmd[5] = {2, 0x1000, 0, 0, 2 ^ 0x1000};
  EXPECT_EQ(extjtag(h.get(), 3, 0, 0, 0, cmd), 0x77);
  EXPECT_EQ(ctl->received, le({0x12345678, 3, 2, 0x1000, 0, 0, 0x1002}));
}

TEST_F(UsbLink, SilentControllerFailsWithinTheStatusBound) {
  ctl->silent = true;
  int32_t w = 0;
  const uint64_t t0 = vc.now_us();
  int r = 0;
  std::string out = qor::test::captured([&] { r = extjtag(h.get(), 20, 0x380000DF, 0, 0x2023000F, &w); });
  const uint64_t spent = vc.now_us() - t0;
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "Reading n=0 status=00000000 from ext JTAG device. Type=0x14, size=0\n");
  EXPECT_GE(spent, 10000u * 100u);
  EXPECT_LT(spent, 2000000u);
}

TEST_F(UsbLink, ShortStatusIsAFailure) {
  ctl->status_bytes = 2;
  ctl->reg_read = [](uint32_t, uint32_t, uint32_t) { return 0xFFFFFFFFu; };
  bool ok = true;
  uint32_t st = 0;
  std::string out = qor::test::captured([&] { ok = qor::device::usb_request(h.get(), 1, 0x48, 0, 4, {}, st); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Reading n=2 status="), std::string::npos);
}

// The answer to a register read is one status word: four bytes with more
// behind them (here the text "ERR\n" of a controller in its command mode)
// are not a status, and the read fails with the status message, the bytes
// read counted.
TEST_F(UsbLink, ReplyLongerThanTheStatusWordFailsTheRead) {
  ctl->reg_read = [](uint32_t, uint32_t, uint32_t) { return 0x12u; };
  ctl->after_status = "ERR\n";
  int32_t w = 0;
  int r = 0;
  std::string out = qor::test::captured([&] { r = extjtag(h.get(), 1, 0x48, 0, 4, &w); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "Reading n=8 status=00000012 from ext JTAG device. Type=0x1, size=0\n");
  // Through the gateway: nothing moves and the caller's word stays.
  int32_t word = 0x5A5A;
  out = qor::test::captured([&] { r = qor::device::usb_gateway(h.get(), 1, 0x48, &word, 4); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(word, 0x5A5A);
  // A reply of the status alone reads again.
  ctl->after_status.clear();
  EXPECT_EQ(extjtag(h.get(), 1, 0x48, 0, 4, &w), 0x12);
}

TEST_F(UsbLink, AllOnesRegisterIsASuccessInTheCheckedForm) {
  ctl->reg_read = [](uint32_t, uint32_t, uint32_t) { return 0xFFFFFFFFu; };
  uint32_t st = 0;
  EXPECT_TRUE(qor::device::usb_request(h.get(), 1, 0x48, 0, 4, {}, st));
  EXPECT_EQ(st, 0xFFFFFFFFu);
}

TEST_F(UsbLink, BulkWriteSendsTheWordsAfterTheStatus) {
  std::vector<uint32_t> got;
  ctl->bulk_write = [&](int type, uint32_t, uint32_t lanes, const std::vector<uint32_t>& w) {
    EXPECT_EQ(type, 21);
    EXPECT_EQ(lanes, 0x2023000Fu);
    got = w;
  };
  int32_t d[3] = {11, 22, 33};
  EXPECT_EQ(extjtag(h.get(), 21, 0, 3, 0x2023000F, d), 3);
  ctl->poll(); // the controller takes the data phase
  EXPECT_EQ(got, (std::vector<uint32_t>{11, 22, 33}));
  EXPECT_EQ(ctl->received, le({0x12345678, 21, 0, 3, 0x2023000F, 11, 22, 33}));
}

TEST_F(UsbLink, BulkReadSendsTheFirstWordAndReadsTheRest) {
  uint32_t first_seen = 0;
  ctl->bulk_read = [&](int, uint32_t, uint32_t, uint32_t first, std::vector<uint32_t>& out) {
    first_seen = first;
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0xA0 + uint32_t(i);
  };
  std::vector<int32_t> d(6, 0);
  d[0] = 0x5A5A;
  EXPECT_EQ(extjtag(h.get(), 21, 0, -6, 0x20230F0F, d.data()), 6);
  EXPECT_EQ(first_seen, 0x5A5Au);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[size_t(i)], 0xA0 + i);
}

TEST_F(UsbLink, WrongBlockStatusIsReportedAndNoDataMoves) {
  ctl->wrong_block_status = true;
  int32_t d[2] = {1, 2};
  int r = 0;
  std::string out = qor::test::captured([&] { r = extjtag(h.get(), 21, 0, 2, 0x2023000F, d); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "Reading n=4 status=00000003 from ext JTAG device. Type=0x15, size=2\n");
}

TEST_F(UsbLink, ShortDataReplyIsAFailureWithinTheReadBound) {
  ctl->reply_cut = 6;
  ctl->bulk_read = [](int, uint32_t, uint32_t, uint32_t, std::vector<uint32_t>& out) {
    for (auto& w : out) w = 0x11111111;
  };
  std::vector<int32_t> d(4, 0);
  const uint64_t t0 = vc.now_us();
  int r = 0;
  std::string out = qor::test::captured([&] { r = extjtag(h.get(), 21, 0, -4, 0x20230F0F, d.data()); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "Only read n=10 of 16 bytes\n");
  EXPECT_LT(vc.now_us() - t0, 3000000u);
}

TEST_F(UsbLink, LateStatusOfAnEarlierRequestIsNotTakenForTheNextAnswer) {
  ctl->reg_read = [](uint32_t off, uint32_t, uint32_t) { return off; };
  int32_t w = 0;
  // Leave a stray status in the stream, as a controller that answered late would.
  ctl->silent = true;
  qor::test::captured([&] { extjtag(h.get(), 1, 0x10, 0, 4, &w); });
  ctl->silent = false;
  ctl->poll(); // the late answer of the first request arrives now
  EXPECT_EQ(extjtag(h.get(), 1, 0x20, 0, 4, &w), 0x20);
}

TEST_F(UsbLink, RefusesOversizedBlocksAndMissingData) {
  std::string out = qor::test::captured([&] {
    EXPECT_EQ(extjtag(h.get(), 21, 0, QUB_USB_MAXWORDS + 1, 0, nullptr), -1);
    EXPECT_EQ(extjtag(h.get(), 21, 0, 4, 0, nullptr), -1);
  });
  EXPECT_TRUE(ctl->received.empty());
  EXPECT_NE(out.find("exceeds"), std::string::npos);
}

TEST_F(UsbLink, ClosedLinkFails) {
  qor::device::usb_link_close();
  int32_t w = 0;
  std::string out = qor::test::captured([&] { EXPECT_EQ(extjtag(h.get(), 1, 0x48, 0, 4, &w), -1); });
  EXPECT_FALSE(out.empty());
}

// The USB-attached card's main FPGA and PM chains behind the controller.
struct UsbJtag : UsbLink {
  qortest::FakeCard card{h.get()};
  qor::sim::JtagChains chains;
  void SetUp() override {
    UsbLink::SetUp();
    card.link = true;
    h->pmtype[0] = 1;
    qor::sim::JtagDevice d;
    d.idcode = 0x1124A093;
    d.irlen = 10;
    chains.add(0x23, d);
    ctl->jtag = [this](uint32_t a, uint32_t dd, uint32_t l) { return chains.command(a, dd, l); };
    ctl->bulk_write = [this](int, uint32_t, uint32_t lanes, const std::vector<uint32_t>& w) {
      for (uint32_t x : w) chains.command(0, x, lanes);
    };
    ctl->bulk_read = [this](int, uint32_t, uint32_t lanes, uint32_t first, std::vector<uint32_t>& out) {
      for (auto& x : out) x = chains.command(0, first, lanes);
    };
  }
};

TEST_F(UsbJtag, IdcodeThroughTheLink) {
  uint32_t word = 0;
  EXPECT_EQ(qor::device::jtag::shift(*h, card, 11, 0x3FC9, &word, -32, 0), 0);
  EXPECT_EQ(word, 0x1124A093u);
  ASSERT_EQ(ctl->frames.size(), 3u);
  EXPECT_EQ(ctl->frames[0].type, 20);
  EXPECT_EQ(ctl->frames[0].w[0], 0x380000DFu);
  EXPECT_EQ(ctl->frames[0].w[1], 0xFF240000u);
  EXPECT_EQ(ctl->frames[0].w[2], 0x2023000Fu);
}

TEST_F(UsbJtag, LongReadGoesInOneBulkFrame) {
  std::vector<uint32_t> w(40, 0);
  EXPECT_EQ(qor::device::jtag::shift(*h, card, 11, 0x3FC1, w.data(), -1280, 0), 0);
  ASSERT_GE(ctl->frames.size(), 2u);
  EXPECT_EQ(ctl->frames[1].type, 21);
  EXPECT_EQ(int32_t(ctl->frames[1].w[1]), -39);
  EXPECT_EQ(ctl->frames[1].w[2], 0x20230F0Fu);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(w[i], 0x1124A093u ^ uint32_t(0x9E3779B9u * i)) << i;
}

TEST_F(UsbJtag, TwoHundredBitWriteIsFiveBulkWordsOneWordAndAnEightBitTail) {
  std::vector<uint32_t> d(7);
  for (uint32_t i = 0; i < 7; ++i) d[i] = i + 1;
  EXPECT_EQ(qor::device::jtag::shift(*h, card, 11, 0x3FC2, d.data(), 200, 0), 0);
  const uint32_t J = 0x20230000;
  ASSERT_EQ(ctl->frames.size(), 4u);
  EXPECT_EQ(ctl->frames[1].type, 21);
  EXPECT_EQ(ctl->frames[1].w[1], 5u);
  EXPECT_EQ(ctl->frames[1].w[2], J | 0xF);
  EXPECT_EQ(ctl->frames[2].type, 20);
  EXPECT_EQ(ctl->frames[2].w[0], 0u);
  EXPECT_EQ(ctl->frames[2].w[1], 6u);
  EXPECT_EQ(ctl->frames[3].w[0], 0xFF80u);
  EXPECT_EQ(ctl->frames[3].w[1], 7u);
  EXPECT_EQ(ctl->frames[3].w[2], J | 3);
  // The bulk words followed the status in the stream, byte for byte.
  auto tail = le({0x12345678, 21, 0, 5, J | 0xF, 1, 2, 3, 4, 5});
  const auto& rx = ctl->received;
  EXPECT_NE(std::search(rx.begin(), rx.end(), tail.begin(), tail.end()), rx.end());
}

TEST_F(UsbJtag, AFailingLinkFailsTheShift) {
  ctl->wrong_block_status = true;
  std::vector<uint32_t> w(40, 0);
  int r = 0;
  qor::test::captured([&] { r = qor::device::jtag::shift(*h, card, 11, 0x3FC1, w.data(), -1280, 0); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(card.depth, 0);
}

// A controller with no card behind it answers no command: the shift stops
// at the first one, with its one status line, sends nothing more, fails,
// and every word it was to read holds the card's no-answer word (before,
// each command of the shift waited out its status and said so). A read
// through the bulk frame and a write stop the same way.
TEST_F(UsbJtag, UnansweredCommandEndsTheShift) {
  ctl->silent = true;
  struct Case {
    int instruction, bits;
  } cases[] = {{0x3FC8, -32}, {0x3FC1, -1280}, {0x3FC2, 200}};
  for (const auto& k : cases) {
    ctl->received.clear();
    std::vector<uint32_t> w(40, 0x5A5A5A5A);
    int r = 0;
    const std::string out =
        qor::test::captured([&] { r = qor::device::jtag::shift(*h, card, 11, k.instruction, w.data(), k.bits, 0); });
    ctl->poll();
    EXPECT_EQ(r, -1) << k.bits;
    EXPECT_EQ(out, "Reading n=0 status=00000000 from ext JTAG device. Type=0x14, size=0\n") << k.bits;
    EXPECT_EQ(ctl->received.size(), 20u) << k.bits; // one 20-byte frame
    const size_t read = k.bits < 0 ? size_t(-k.bits / 32) : 0;
    for (size_t i = 0; i < w.size(); ++i)
      EXPECT_EQ(w[i], i < read ? ACMD_TIMEOUT : 0x5A5A5A5Au) << k.bits << ": word " << i;
    EXPECT_EQ(card.depth, 0);
  }
}

// The size a failed request says is its word count: a block's, and none
// for the other types, whose second word is an address or data word
// (before, a JTAG command's instruction word was said as its size).
TEST_F(UsbLink, FailedRequestSaysItsWordCount) {
  ctl->silent = true;
  struct Case {
    int type;
    int32_t second;
    const char* said;
  } cases[] = {
      {20, int32_t(0xF2000000u), "Type=0x14, size=0\n"},
      {2, 0x1234, "Type=0x2, size=0\n"},
      {21, -3, "Type=0x15, size=-3\n"},
  };
  for (const auto& k : cases) {
    std::vector<int32_t> d(4, 0);
    int r = 0;
    const std::string out = qor::test::captured([&] { r = extjtag(h.get(), k.type, 0, k.second, 0x2023000F, d.data()); });
    EXPECT_EQ(r, -1) << k.type;
    EXPECT_EQ(out, std::string("Reading n=0 status=00000000 from ext JTAG device. ") + k.said) << k.type;
  }
}

// The "jmod=3" handshake over a pseudo-terminal that the simulation offers
// as the link's terminal.
struct UsbOpen : WithController {
  static constexpr const char* kTerminal = "/dev/ttyACM0";
  void SetUp() override {
    ASSERT_TRUE(h.opened());
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) GTEST_SKIP() << "no pseudo-terminals";
    h.sim().add_terminal(qor::os::Terminal::named(kTerminal), ptsname(m));
    run_controller(m);
  }
};

TEST_F(UsbOpen, JmodThreeHandshake) {
  EXPECT_EQ(qub_usblink_open(h.get(), kTerminal, 1), 1);
  EXPECT_EQ(qub_usblink_isopen(), 1);
  EXPECT_EQ(ctl->received, (std::vector<uint8_t>{'j', 'm', 'o', 'd', '=', '3', 0}));
  EXPECT_TRUE(h->flags & QUBF_NOLOCK);
  // Frames travel unchanged over the terminal afterwards.
  ctl->reg_read = [](uint32_t, uint32_t, uint32_t) { return 0x0A0D0A0Du; };
  int32_t w = 0;
  EXPECT_EQ(uint32_t(extjtag(h.get(), 1, 0x0A, 0x0D, 4, &w)), 0x0A0D0A0Du);
}

TEST_F(UsbOpen, WrongAnswerClosesTheLink) {
  ctl->jmod_reply = "CMD=jmod=3\nERR\nendCMD\n";
  qor::test::Capture err_cap(qor::test::Stream::Err);
  EXPECT_EQ(qub_usblink_open(h.get(), kTerminal, 1), -1);
  std::string err = err_cap.text();
  EXPECT_NE(err.find("setting Arduino jmod=3"), std::string::npos);
  EXPECT_EQ(qub_usblink_isopen(), 0);
  EXPECT_FALSE(h->flags & QUBF_NOLOCK);
}

TEST_F(UsbOpen, SilentControllerIsBounded) {
  ctl->silent = true;
  const uint64_t t0 = vc.now_us();
  qor::test::Capture err_cap(qor::test::Stream::Err);
  EXPECT_EQ(qub_usblink_open(h.get(), kTerminal, 1), -1);
  err_cap.text();
  EXPECT_LT(vc.now_us() - t0, 2000000u);
}

TEST(UsbOpenDevice, MissingDeviceIsNotAnError) {
  auto h = sim_handle(8);
  ASSERT_TRUE(h.opened());
  EXPECT_EQ(qub_usblink_open(h.get(), "/nonexistent/ttyACM9", 1), 0);
  EXPECT_EQ(qub_usblink_isopen(), 0);
}

} // namespace
