/*
 * Drives route resolution, framed message exchange, typed messages and node RAM loading against a
 * fake card, then checks the exact traffic they produce. Each test opens a simulated handle whose
 * configuration string decides the module types, and with them the chain on which a node's buffer
 * sits. The fake card logs commands and register accesses, counts locks, and passes messages to
 * simulated node buffers that tests can silence, corrupt or give their own reply. Expected values
 * are therefore both return codes and the order of the logged words. Text goes through a capture
 * helper, so messages are compared literally.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/handle.h"
#include "device/jtag_fixture.h"
#include "device/nodemsg.h"
#include "os/clock.h"

using qortest::Cmd;
using qortest::FakeCard;
using qortest::sim_handle;
namespace msg = qor::device::msg;

namespace {

// One configuration and the route it must give. The npm, pm1, pm2 and pmsel fields describe the
// handle as it must look after the open, and port is compared only where ok is true.
struct RouteCase {
  const char* what;
  int type;
  int npm;
  uint8_t pm1, pm2;
  int8_t pmsel;
  int node;
  bool ok;
  int port;
};
// A PM site maps to port 10 plus its number: node 2, or node -1 with selection 2, gives 12. With
// two PMs the first number past them, 3, means all and gives 15, while 4 and 5 are refused. A
// direct port number such as 12 still needs a module in its site.
const RouteCase kRoutes[] = {
    {"main FPGA", 5, 2, 1, 1, 0, 0, true, 0},
    {"selected PM", 5, 2, 1, 1, 2, -1, true, 12},
    {"PM site 1", 5, 2, 1, 1, 0, 1, true, 11},
    {"PM site 2", 5, 2, 1, 1, 0, 2, true, 12},
    {"node 3 beyond two PMs: all", 5, 2, 1, 1, 0, 3, true, 15},
    {"node 5 beyond two PMs", 5, 2, 1, 1, 0, 5, false, 0},
    {"node 4 beyond two PMs", 5, 2, 1, 1, 0, 4, false, 0},
    {"JTAG port 10 directly", 5, 2, 1, 1, 0, 10, true, 10},
    {"port 12 with no PM in site 2", 5, 2, 1, 0, 0, 12, false, 0},
    {"PM site 1 without a PM", 5, 1, 0, 0, 0, 1, false, 0},
    {"node beyond the ports", 5, 2, 1, 1, 0, 16, false, 0},
    {"series 4 node 0 taken as -1", 4, 1, 1, 0, 1, 0, true, 11},
    {"PM count beyond the four sites", 5, 6, 1, 1, 0, 6, false, 0},
    {"PM selection beyond the four sites", 5, 2, 1, 1, 6, -1, false, 0},
};

TEST(NodeRoute, Table) {
  for (const RouteCase& c : kRoutes) {
    // The open is told the PM count, the modules (HESTRA, type 1) and the
    // selection; a series-4 card is given PM sites with MPM.
    std::string items = "IOM=TEST,NPM=" + std::to_string(c.npm) + ",PMI=" + std::to_string(c.pmsel);
    if (c.type == 4) items += ",MPM=2";
    if (c.pm1 == 1) items += ",PM1=HESTRA";
    if (c.pm2 == 1) items += ",PM2=HESTRA";
    auto h = sim_handle(c.type, 0, items);
    // These checks prove that the open arrived at the row's configuration; otherwise a wrong route
    // could come from the setup and not from the resolution.
    ASSERT_EQ(h->npm, c.npm) << c.what;
    ASSERT_EQ(h->pmtype[0], c.pm1) << c.what;
    ASSERT_EQ(h->pmtype[1], c.pm2) << c.what;
    ASSERT_EQ(h->pmsel, c.pmsel) << c.what;
    // The bytes behind the PM types are made non-zero by hand, so that a
    // count beyond the four sites is seen not to read them.
    for (auto& r : h->pmrev) r = 1;
    // resolve takes the node by reference and may rewrite it, so it gets a copy and not the field
    // of the constant row.
    int node = c.node;
    msg::Route r;
    qor::test::captured([&] { r = msg::resolve(*h, node); });
    EXPECT_EQ(r.ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(r.port, c.port) << c.what;
    }
  }
}

TEST(NodeRoute, SeriesFourNodeZeroWarnsAtMostTwiceAndUnsupportedNeedsVerbose) {
  auto h = sim_handle(4, 0, "IOM=TEST,MPM=1,PM1=HESTRA");
  ASSERT_EQ(h->pmtype[0], 1);
  ASSERT_EQ(h->npm, 1);
  // Starting from zero makes the expected count of two independent of warnings that earlier tests
  // in this process have raised.
  depcnt = 0; // the warning shares its counter with other rate-limited warnings
  std::string out = qor::test::captured([&] {
    for (int i = 0; i < 4; ++i) {
      int node = 0;
      msg::resolve(*h, node);
      EXPECT_EQ(node, -1);
    }
  });
  size_t n = 0;
  // Each search starts one character past the last hit, so every occurrence is counted once and
  // the loop ends when find reports none.
  for (size_t at = 0;
       (at = out.find("Illegal node=0 in qub_send/recv, use default node=-1\n", at)) != std::string::npos; ++at)
    ++n;
  EXPECT_EQ(n, 2u);
  depcnt = 0;
  // With a single PM, node 7 has no port. The refusal is silent at first and prints its line only
  // after the handle's verbosity is raised.
  int node = 7;
  EXPECT_EQ(qor::test::captured([&] { msg::resolve(*h, node); }), "");
  ASSERT_EQ(qub_setkeyl(h.get(), 0, KEY_VERBOSE, QUBV_PROGRESS), 1);
  EXPECT_EQ(qor::test::captured([&] { msg::resolve(*h, node); }), "Unsupported port=7 in qub_sendrecv()\n");
}

// A series-5 card with two HESTRA PMs; node 1's message buffer sits on chain 0x23.
struct Node : testing::Test {
  // Declaration order matters here: the card and the clock reference are both initialised from the
  // handle, so it has to come first.
  qortest::SimHandle h = sim_handle(5, 0, "IOM=TEST,PM1=HESTRA,PM2=HESTRA");
  FakeCard card{h.get()};
  qor::VirtualClock& vc = h.sim().virtual_clock();
  // Address word for node 1's buffer: the chain number 0x23 sits in bits 16 to 23. Adding 4 sets
  // the write address and adding 0xC sets the read address, as the logged commands show.
  static constexpr uint32_t J = 0x20230000u;
  qor::sim::NodeBuffer* nb = nullptr;
  void SetUp() override {
    ASSERT_TRUE(h.opened());
    ASSERT_EQ(h->npm, 2);
    ASSERT_EQ(h->pmtype[0], 1);
    ASSERT_EQ(h->pmtype[1], 1);
    nb = &card.nodes.at(0x23);
  }
};

TEST_F(Node, TenByteSendWithHeaderIsFramedAndChecksummed) {
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The first header word holds the message type in its low half and the byte count in its high
  // half: type 4 with 10 bytes is 0x000A0004. The second is a byte address.
  int32_t hdr[2] = {int32_t(4 | 10 << 16), 0x400};
  // p2 starts at zero because only two of its bytes are filled; the last payload word must go out
  // padded with zeros.
  uint32_t p0, p1, p2 = 0;
  std::memcpy(&p0, bytes, 4);
  std::memcpy(&p1, bytes + 4, 4);
  std::memcpy(&p2, bytes + 8, 2);
  // The checksum is the XOR of both header words and the padded payload. On a little-endian host
  // that is 0x000A0004 ^ 0x400 ^ 0x04030201 ^ 0x08070605 ^ 0x00000A09 = 0x0C0E0A09. The leading 0
  // and 1 of the frame are not part of it.
  const uint32_t ck = uint32_t(hdr[0]) ^ uint32_t(hdr[1]) ^ p0 ^ p1 ^ p2;
  EXPECT_EQ(msg::sendrecv(*h, card, 1, hdr, const_cast<uint8_t*>(bytes), 10, 0, QUB_MSG_HDR, 64), 0);
  const std::vector<Cmd> sent(card.cmds.begin(), card.cmds.begin() + 10);
  const std::vector<Cmd> want = {
      {16, J | 4, 0, 2}, {16, J, 0, 4},     {16, J, 1, 4},  {16, J, uint32_t(hdr[0]), 4},
      {16, J, 0x400, 4}, {16, J, p0, 4},    {16, J, p1, 4}, {16, J, p2, 4},
      {16, J, ck, 4},    {16, J | 4, 0, 2},
  };
  EXPECT_EQ(sent, want);
  // The key goes in last, over the zero written first at address 0, so it appears only once the
  // whole message is in place. Its middle bits carry the byte count, here 0x0A.
  EXPECT_EQ(card.cmds[10], (Cmd{16, J, 0x55000A55u, 4}));
  EXPECT_EQ(card.cmds[11], (Cmd{16, J | 0xC, 0, 2}));
  EXPECT_EQ(card.cmds[12], (Cmd{17, J, 0, 4}));
  // Node memory is indexed by word, so byte address 0x400 is entry 0x100.
  EXPECT_EQ(nb->memory[0x100], p0);
  // One lock spans the send and the wait for the reply, and it is given back at the end.
  EXPECT_EQ(card.locks, 1);
  EXPECT_EQ(card.depth, 0);
}

TEST_F(Node, SendReturnsTheBytesSentOnAReply) {
  int32_t hdr[2] = {4, 0};
  uint32_t data[2] = {5, 6};
  card.nodes.at(0x24);
  EXPECT_EQ(msg::sendrecv(*h, card, 2, hdr, data, 8, 0, 0, 64), 0);
  EXPECT_EQ(nb->messages, 0); // node 2 is a different chain
  EXPECT_EQ(card.nodes.at(0x24).messages, 1);
}

TEST_F(Node, TypedReadRoundTrip) {
  for (uint32_t i = 0; i < 4; ++i) nb->memory[0x40 + i] = 0xC0DE0000 + i;
  uint32_t out[4] = {};
  // Asks for 16 bytes from byte address 0x100, which are the words 0x40 to 0x43 planted above.
  int32_t hdr[2] = {int32_t(3 | 16 << 16), 0x100};
  EXPECT_EQ(msg::sendrecv(*h, card, 1, hdr, out, 0, 16, QUB_MSG_HDR, 64), 16);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0xC0DE0000 + i);
  EXPECT_EQ(hdr[0], int32_t(3 | 16 << 16));
  EXPECT_EQ(nb->words[0], 0u); // acknowledged
}

TEST_F(Node, ChecksumErrorIsResentAndThenAnswered) {
  // The node answers one message with a checksum error and then behaves normally, so one resend is
  // enough. The printed retry count is what remains of the 64 tries.
  nb->ckerr_count = 1;
  nb->memory[0] = 0x12345678;
  uint32_t out = 0;
  int32_t hdr[2] = {int32_t(1 | 4 << 16), 0};
  int r = 0;
  std::string text = qor::test::captured([&] { r = msg::sendrecv(*h, card, 1, hdr, &out, 0, 4, QUB_MSG_HDR, 64); });
  EXPECT_EQ(r, 4);
  EXPECT_EQ(out, 0x12345678u);
  EXPECT_EQ(text, "Bad QUB Node=1 checksum key=99000099 in send/recv of 0/4 bytes() retry=63\n");
  EXPECT_EQ(nb->bad_checksums, 1);
  EXPECT_EQ(nb->messages, 1);
  // The key was written twice: once per send.
  int keys = 0;
  // The mask drops the byte count in the middle of the key, so a key of any message size is
  // recognised.
  for (const Cmd& c : card.cmds)
    if (c.fn == 16 && (c.d & 0xFF0000FF) == 0x55000055) ++keys;
  EXPECT_EQ(keys, 2);
}

TEST_F(Node, PersistentChecksumErrorsFailWhenTheTriesAreSpent) {
  nb->mode = qor::sim::NodeMode::ChecksumError;
  uint32_t out = 0;
  int32_t hdr[2] = {int32_t(1 | 4 << 16), 0};
  int r = 0;
  // Three tries mean three sends in all, not one send and three repeats: the node sees three bad
  // checksums and the last report says retry=0.
  std::string text = qor::test::captured([&] { r = msg::sendrecv(*h, card, 1, hdr, &out, 0, 4, QUB_MSG_HDR, 3); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(nb->bad_checksums, 3);
  EXPECT_NE(text.find("retry=0"), std::string::npos);
  EXPECT_EQ(card.depth, 0);
}

TEST_F(Node, CorruptedMessageIsRefusedByTheNode) {
  // The card loses the checksum word: the node must answer with a checksum error.
  bool dropped = false;
  // Without a header the checksum of a single word is the word itself, so 0xBAD is sent twice per
  // message. The flag limits the change to the first match, the payload; the checksum then
  // disagrees, and the resend passes through untouched.
  card.answer = [&](const Cmd& c, uint32_t& r) {
    if (!dropped && c.fn == 16 && c.d == 0xBAD) {
      dropped = true;
      r = 0;
      card.nodes.command(16, c.a, 0xBAE, c.l, r); // one bit flipped on the way
      return true;
    }
    return false;
  };
  uint32_t v = 0xBAD;
  int r = 0;
  qor::test::captured([&] { r = msg::sendrecv(*h, card, 1, nullptr, &v, 4, 0, 0, 64); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(nb->bad_checksums, 1);
  EXPECT_EQ(nb->messages, 1);
}

TEST_F(Node, SilentNodeDumpIsPrintedAndTheWaitBounded) {
  nb->mode = qor::sim::NodeMode::Silent;
  nb->words[0] = 0x55001055u;
  for (uint32_t i = 1; i < 12; ++i) nb->words[i] = i;
  uint32_t out[4] = {};
  const uint64_t t0 = vc.now_us();
  int r = 0;
  // A send size of -1 only waits for a reply, so the planted words stay in the buffer and show up
  // in the dump.
  std::string text = qor::test::captured([&] { r = msg::sendrecv(*h, card, 1, nullptr, out, -1, 16, 0, 8); });
  const uint64_t spent = vc.now_us() - t0;
  EXPECT_EQ(r, -1);
  // Eight tries allow nine polls with about 1 ms of virtual time between them, hence at least 8000
  // and less than 9000 microseconds.
  EXPECT_GE(spent, 8000u);
  EXPECT_LT(spent, 9000u);
  EXPECT_EQ(card.of(17).size(), 9u + 8u); // nine polls, then the eight dump words
  EXPECT_EQ(text,
            "Bad QUB Node=1 response key=55001055 in send/recv of -1/-1 bytes()\n"
            " OutBuf = 55ffffffff55 00000001 00000000 00000000 ...\n"
            " MsgBuf = 55001055 00000001 00000002 00000003 ... 00000003 00000004 00000005 00000006\n");
  EXPECT_EQ(card.depth, 0);
}

TEST_F(Node, ShortReceiveStoresOnlyWhatFitsAndIsNotAcknowledged) {
  for (uint32_t i = 0; i < 3; ++i) nb->memory[i] = 0x100 + i;
  uint32_t out[3] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
  int32_t hdr[2] = {int32_t(3 | 12 << 16), 0};
  int r = 0;
  // The caller asks for 12 bytes in the header but has room for 8.
  qor::test::captured([&] { r = msg::sendrecv(*h, card, 1, hdr, out, 0, 8, QUB_MSG_HDR, 64); });
  EXPECT_EQ(r, 8);
  EXPECT_EQ(out[0], 0x100u);
  EXPECT_EQ(out[1], 0x101u);
  EXPECT_EQ(out[2], 0xEEEEEEEEu);
  // The reply key is still in word 0. A reply that was taken whole leaves 0 there, as the typed
  // read shows.
  EXPECT_EQ(nb->words[0] & 0xFF0000FF, 0xAA0000AAu); // not acknowledged
}

TEST_F(Node, ReplyIsNeverStoredPastTheReceiveSize) {
  nb->handler = [](const qor::sim::NodeRequest&) {
    qor::sim::NodeReply a;
    a.bytes = 12;
    a.payload = {0x11111111, 0x22222222, 0x33333333};
    return a;
  };
  // The same buffer holds the outgoing word and receives the reply. The 0xEE fill makes any byte
  // stored past the receive size visible.
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  uint32_t v = 1;
  std::memcpy(out, &v, 4);
  // The reply carries 12 bytes but the limit is 6, so one full word and half of the next are
  // stored.
  int r = msg::sendrecv(*h, card, 1, nullptr, out, 4, 6, 0, 64);
  EXPECT_EQ(r, 6);
  EXPECT_EQ(out[4], 0x22);
  EXPECT_EQ(out[5], 0x22);
  EXPECT_EQ(out[6], 0xEE);
  EXPECT_EQ(out[7], 0xEE);
}

TEST_F(Node, ReplySizeDifferentFromTheHeaderIsReported) {
  nb->handler = [](const qor::sim::NodeRequest& rq) {
    qor::sim::NodeReply a;
    // The header is echoed unchanged so that the size is the only thing that differs from the
    // request.
    a.hdr[0] = rq.hdr[0];
    a.hdr[1] = rq.hdr[1];
    a.bytes = 4;
    a.payload = {0xAB};
    return a;
  };
  uint32_t out[2] = {};
  int32_t hdr[2] = {int32_t(1 | 8 << 16), 0};
  int r = 0;
  std::string text = qor::test::captured([&] { r = msg::sendrecv(*h, card, 1, hdr, out, 0, 8, QUB_MSG_HDR, 64); });
  EXPECT_EQ(r, 4);
  EXPECT_EQ(text, "Bad QUB Node=1 response key=aa0004aa rby=4 qby=8 sby=0\n");
}

TEST_F(Node, NoWaitSendsAndReturnsMinusOne) {
  uint32_t v = 9;
  // Here -1 does not mean that the send failed: the node did get the message, and no read command
  // was issued to look for a reply.
  EXPECT_EQ(msg::sendrecv(*h, card, 1, nullptr, &v, 4, 0, QUB_MSG_NOWAIT, 64), -1);
  EXPECT_EQ(card.of(17).size(), 0u);
  EXPECT_EQ(nb->messages, 1);
}

TEST_F(Node, RefusedNodeSendsNothing) {
  uint32_t v = 0;
  // Two PMs leave node 5 without a route. The call then returns 0, not -1, and does not even take
  // the lock.
  EXPECT_EQ(msg::sendrecv(*h, card, 5, nullptr, &v, 4, 4, 0, 64), 0);
  EXPECT_TRUE(card.cmds.empty());
  EXPECT_EQ(card.locks, 0);
}

TEST_F(Node, RefusesOversizedMessagesAndMissingBuffers) {
  std::string text = qor::test::captured([&] {
    EXPECT_EQ(msg::sendrecv(*h, card, 1, nullptr, nullptr, 8, 0, 0, 64), -1);
    uint32_t v = 0;
    // The buffer is far smaller than the stated size, so the refusal has to come before any
    // payload is read.
    EXPECT_EQ(msg::sendrecv(*h, card, 1, nullptr, &v, QUB_MSG_MAXBYTES + 1, 0, 0, 64), -1);
  });
  EXPECT_TRUE(card.cmds.empty());
  EXPECT_FALSE(text.empty());
}

TEST_F(Node, MsgBuildsTheTypedHeader) {
  nb->memory[0x80 / 4] = 0x600D;
  uint32_t out = 0;
  EXPECT_EQ(msg::msg(*h, card, 1, 1, 0x80, &out, 0, 4, -1), 4);
  EXPECT_EQ(out, 0x600Du);
  // The first three commands set the address and write the 0 and 1 that open a frame; the header
  // follows. Type 1 puts the receive size in the upper half, since nothing is sent.
  EXPECT_EQ(card.cmds[3], (Cmd{16, J, 1 | 4 << 16, 4}));
  EXPECT_EQ(card.cmds[4], (Cmd{16, J, 0x80, 4}));
  uint32_t w = 0x1234;
  EXPECT_EQ(msg::msg(*h, card, 1, 2, 0x84, &w, 4, 0, -1), 0);
  EXPECT_EQ(nb->memory[0x84 / 4], 0x1234u);
}

TEST(NodeMsg, ProcessorBusWriteOnFamilyEightCards) {
  auto h = sim_handle(8);
  FakeCard card(h.get());
  uint32_t w[3] = {7, 8, 9};
  // On this family the write is one command and not a framed message, and it returns the 12 bytes
  // written. The command carries the first word, while the FIFO gets all three.
  EXPECT_EQ(msg::msg(*h, card, 12, 2, 0x3000, w, 12, 0, -1), 12);
  const std::vector<Cmd> want = {{8, 0x3000, 7, 12 | 2 << 16}};
  EXPECT_EQ(card.cmds, want);
  EXPECT_EQ(card.fifo, (std::vector<uint32_t>{7, 8, 9}));
  std::string out = qor::test::captured([&] { msg::msg(*h, card, 9, 2, 0x3000, w, 4, 0, -1); });
  EXPECT_EQ(out, "Unexpected qub_msg node=9\n");
  // The unexpected node is reported, yet the command still goes out.
  EXPECT_EQ(card.cmds.back(), (Cmd{8, 0x3000, 7, 4 | 9 << 16}));
}

TEST(NodeMsg, FamilyEightPayloadGoesThroughTheFifo) {
  auto h = sim_handle(8, 0, "IOM=TEST,PM1=MORVAN");
  ASSERT_EQ(h->npm, 1);
  ASSERT_EQ(h->pmtype[0], 8);
  FakeCard card(h.get());
  uint32_t w[3] = {1, 2, 3};
  msg::sendrecv(*h, card, 1, nullptr, w, 12, -1, 0, 4);
  const uint32_t J = 0x20130000u;
  // One command announces all 12 payload bytes and the words themselves go to the FIFO, where a
  // series-5 card gets one command per word. The checksum remains a command of its own.
  EXPECT_EQ(card.cmds[3], (Cmd{16, J, 0, 12}));
  EXPECT_EQ(card.fifo, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(card.cmds[4], (Cmd{16, J, 1 ^ 2 ^ 3, 4}));
}

TEST(NodeMsg, ModuleCommandsRunTheBlockAndCalibrationNeedsItsReplyBuffer) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  uint32_t w[2] = {};
  std::string out = qor::test::captured([&] {
    EXPECT_EQ(msg::msg(*h, card, 3, 14, 0, w, 8, 8, 1), 0); // nothing queued: nothing sent
    EXPECT_TRUE(card.cmds.empty());
    msg::msg(*h, card, 0, 11, 0, w, 0, 0, 1); // family 0: a plain message to node 0
  });
  EXPECT_EQ(out.find("iom_exec"), std::string::npos);
  EXPECT_EQ(out.find("calibMem"), std::string::npos);
  EXPECT_EQ(card.of(16).front(), (Cmd{16, 0x50100004u, 0, 2}));
  auto h9 = sim_handle(9);
  FakeCard c9(h9.get());
  // A calibration sweep answers 256 error counts, a quick test four words:
  // shorter reply buffers are refused before anything is sent.
  out = qor::test::captured([&] { EXPECT_EQ(msg::msg(*h9, c9, 0, 11, 0, w, 0, 0, 1), -1); });
  // 256 counts of 4 bytes each make the 1024 bytes required.
  EXPECT_EQ(out, "Err: memory calibration message type 11 needs 1024 reply bytes, got 0\n");
  out = qor::test::captured([&] { EXPECT_EQ(msg::msg(*h9, c9, 0, 5, 0, w, 0, 8, 1), -1); });
  EXPECT_EQ(out, "Err: memory calibration message type 5 needs 16 reply bytes, got 8\n");
  EXPECT_TRUE(c9.cmds.empty());
}

TEST(NodeRam, WriteAndVerifyThroughTheNodeBuffer) {
  auto h = sim_handle(5, 0, "IOM=TEST,PM1=ILVAN");
  ASSERT_EQ(h->pmtype[0], 3);
  FakeCard card(h.get());
  card.nodes.at(0x03);
  const uint32_t J = 0x20030000u;
  uint32_t code[3] = {0x11223344, 0x55667788, 0x99AABBCC};
  EXPECT_EQ(msg::ram(*h, card, 11, code, 0x100, 12, 0), 0);
  EXPECT_EQ(card.cmds[0], (Cmd{16, J | 4, 0x100, 2}));
  // Each code word is sent with its bytes reversed, and the comparison undoes this: reading back
  // yields the original values.
  EXPECT_EQ(card.cmds[1], (Cmd{16, J, 0x44332211, 4}));
  EXPECT_EQ(card.cmds[4], (Cmd{16, J | 0xC, 0x100, 2}));
  EXPECT_EQ(card.of(17).size(), 3u);
  uint32_t back[3] = {};
  EXPECT_EQ(msg::ram(*h, card, 11, back, 0x100, 12, -1), 0);
  EXPECT_EQ(back[2], 0x99AABBCCu);
  // Spoils the second word so that the next write must restore it; empty output then shows that
  // the verify pass read it back correctly.
  card.nodes.at(0x03).words[0x101] = 0;
  std::string out = qor::test::captured([&] { msg::ram(*h, card, 11, code, 0x100, 12, 1 - 1); });
  EXPECT_EQ(out, "");
  // 0x88776655 is the second code word, 0x55667788, as it looks after the byte reversal.
  card.answer = [&card](const Cmd& c, uint32_t& r) {
    if (c.fn != 16 || c.d != 0x88776655) return false;
    card.nodes.command(16, c.a, 0, c.l, r); // the second word arrives as 0
    return true;
  };
  card.nodes.at(0x03).words[0x101] = 0;
  out = qor::test::captured([&] { msg::ram(*h, card, 11, code, 0x100, 12, 0); });
  EXPECT_EQ(out, "Readback at 104  got=00000000 put=55667788\n");
  // Mode -3 lists what the buffer holds without comparing. The second word, now 0, gives no line.
  out = qor::test::captured([&] { msg::ram(*h, card, 11, code, 0x100, 12, -3); });
  EXPECT_EQ(out, "Readback at 100  got=11223344 \nReadback at 108  got=99aabbcc \n");
}

TEST(NodeRam, PortWithoutASelectWordIsRefused) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  uint32_t code[2] = {1, 2};
  int r = 0;
  std::string out = qor::test::captured([&] { r = msg::ram(*h, card, 16, code, 0x100, 8, 0); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "Illegal JTAG port=16\n");
  EXPECT_TRUE(card.cmds.empty());
}

TEST(NodeRam, PortZeroUsesTheByteport) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  uint32_t code[1] = {0xA1B2C3D4};
  EXPECT_EQ(msg::ram(*h, card, 0, code, 0x1234, 4, 1), 0);
  // The log shows a register read as a negative number. The address goes out low byte first, 0x34
  // then 0x12, but the data goes most significant byte first.
  const std::vector<std::pair<int, uint32_t>> want = {
      {0x54, 0x10000004}, {0x54, 0x34}, {0x54, 0x10000005}, {0x54, 0x12}, {0x54, 0x10000000},
      {0x54, 0xA1},       {0x54, 0xB2}, {0x54, 0xC3},       {0x54, 0xD4}, {-0x54, 0},
  };
  EXPECT_EQ(card.regs, want);
  card.regs.clear();
  int i = 0;
  // Successive reads give 0x1A1, 0x1B2, 0x1C3 and 0x1D4. Only the low eight bits may enter the
  // word, which makes 0xA1B2C3D4.
  card.reg_read = [&](int) { return uint32_t(0x100 + (0xA1 + 0x11 * i++)); };
  uint32_t back[1] = {};
  EXPECT_EQ(msg::ram(*h, card, 0, back, 0x1234, 4, -1), 0);
  EXPECT_EQ(back[0], 0xA1B2C3D4u);
  EXPECT_EQ(card.regs[0], (std::pair<int, uint32_t>{0x54, 0x1000000C}));
  EXPECT_EQ(card.regs[2], (std::pair<int, uint32_t>{0x54, 0x1000000D}));
}

TEST(NodeRam, ModeElevenReadsMcsrEveryFourthByte) {
  auto h = sim_handle(5);
  FakeCard card(h.get());
  uint32_t code[2] = {1, 2};
  msg::ram(*h, card, 0, code, 0, 8, 11);
  int mcsr = 0;
  for (auto& r : card.regs)
    if (r.first == -0x48) ++mcsr;
  // Eight bytes are two groups of four, so register 0x48 is read twice.
  EXPECT_EQ(mcsr, 2);
}

} // namespace
