// The simulated board controller with a card behind it: binary JTAG frames
// on its line reach the card's USB JTAG controller, whole or in pieces,
// while text commands keep to the text protocol.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/jtag/boardctl.h"
#include "platform/sim/jtag/jtagcard.h"

namespace {

using qor::sim::BoardController;

struct Line {
  int host = -1;
  std::unique_ptr<BoardController> ctl;
  Line() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    host = sv[0];
    ctl = std::make_unique<BoardController>(sv[1]);
  }
  ~Line() { ::close(host); }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(host, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ctl->poll();
  }
  // Everything the controller has answered so far.
  std::string answer() {
    std::string s;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(host, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      s.append(buf, size_t(n));
    }
    return s;
  }
};

// A request frame as the host sends it: sync word, type, argument words,
// little-endian.
std::string frame(uint32_t type, std::vector<uint32_t> words) {
  std::string s;
  auto put = [&](uint32_t w) {
    for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(w >> (8 * i))));
  };
  put(0x12345678u);
  put(type);
  for (uint32_t w : words) put(w);
  return s;
}

std::string le(uint32_t w) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(w >> (8 * i))));
  return s;
}

const std::string kStatusReply = "CMD=status\nPower=on Temp=41C Fan=50% Uptime=12s\nendCMD\n";

TEST(SimBoardController, FramesReachTheCardBehindAndTextTheProtocol) {
  Line l;
  l.ctl->usb = std::make_unique<qor::sim::UsbController>();
  l.ctl->usb->reg_read = [](uint32_t off, uint32_t, uint32_t) { return 0xC0000000u | off; };
  l.ctl->usb->card_cmd = [](const uint32_t c[5]) { return c[1] + 1; };

  l.send(std::string("status\0", 7));
  EXPECT_EQ(l.answer(), kStatusReply);

  // A register read whose bytes come in three pieces: two bytes of the sync
  // word, the rest of it and the type, then the arguments.
  const std::string rd = frame(1, {0x48, 0, 4});
  l.send(rd.substr(0, 2));
  l.send(rd.substr(2, 6));
  EXPECT_EQ(l.answer(), "");
  l.send(rd.substr(8));
  EXPECT_EQ(l.answer(), le(0xC0000048u));

  // A card command, then text again.
  l.send(frame(3, {2, 0x1000, 0, 0, 2 ^ 0x1000}));
  EXPECT_EQ(l.answer(), le(0x1001));
  l.send(std::string("status\0", 7));
  EXPECT_EQ(l.answer(), kStatusReply);
  EXPECT_EQ(l.ctl->commands, (std::vector<std::string>{"status", "status"}));
  EXPECT_EQ(l.ctl->usb->frames.size(), 2u);
  EXPECT_EQ(l.ctl->jtag_frames, 0);
}

// A block read: its status, then the host's first word (sent after the
// status) and the words read back; text after it is a command again.
TEST(SimBoardController, BlockFrameDataPhaseGoesToTheCard) {
  Line l;
  l.ctl->usb = std::make_unique<qor::sim::UsbController>();
  std::vector<uint32_t> firsts;
  l.ctl->usb->bulk_read = [&](int, uint32_t, uint32_t, uint32_t first, std::vector<uint32_t>& out) {
    firsts.push_back(first);
    for (size_t i = 0; i < out.size(); ++i) out[i] = 0xA0 + uint32_t(i);
  };
  l.send(frame(21, {0, uint32_t(-3), 0x0F0F}));
  EXPECT_EQ(l.answer(), le(3));
  l.send(le(0x5555));
  EXPECT_EQ(l.answer(), le(0xA0) + le(0xA1) + le(0xA2));
  EXPECT_EQ(firsts, (std::vector<uint32_t>{0x5555}));
  l.send(std::string("fan=5\0", 6));
  EXPECT_EQ(l.answer(), "CMD=fan=5\nSet fan=5\nendCMD\n");
}

// Without a card behind it, frames go unanswered.
TEST(SimBoardController, FramesWithoutACardGoUnanswered) {
  Line l;
  l.send(frame(1, {0x48, 0, 4}));
  EXPECT_EQ(l.answer(), "");
  EXPECT_EQ(l.ctl->jtag_frames, 1);
}

// drive_card: the frames reach a simulated card's registers and chains.
TEST(SimBoardController, DrivenCardAnswersItsRegistersAndChains) {
  qor::sim::CardDesc d = qor::sim::CardDesc::of_type(6, 3);
  qor::sim::JtagDevice fpga;
  fpga.idcode = 0x0ABCD093;
  fpga.irlen = 6;
  d.chains.devices.emplace_back(0x1010, fpga);
  qor::sim::Card card(0, d, nullptr, nullptr);
  Line l;
  l.ctl->usb = std::make_unique<qor::sim::UsbController>();
  qor::sim::drive_card(*l.ctl->usb, card);
  // The revision byte: type 6, revision 3.
  l.send(frame(1, {0x08, 0, 1}));
  const std::string rev = l.answer();
  ASSERT_EQ(rev.size(), 4u);
  EXPECT_EQ(uint8_t(rev[0]), 0x63);
  // IDCODE (instruction 0x09 of a 6-bit register at bits 22-27) and a
  // 32-bit read of the chain 0x1010.
  const uint32_t sel = 0x1010u << 16;
  l.send(frame(20, {0x38000000u, 0x09u << 22, sel | 0xF}));
  l.answer();
  l.send(frame(20, {0x80000000u, 0, sel | 0xF0F}));
  const std::string id = l.answer();
  ASSERT_EQ(id.size(), 4u);
  uint32_t v = 0;
  std::memcpy(&v, id.data(), 4);
  EXPECT_EQ(v, 0x0ABCD093u);
}

} // namespace
