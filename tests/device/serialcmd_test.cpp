// The board controller's serial text protocol on a socket pair: the test
// writes what the controller sends on its end beforehand and reads what the
// host sent; every wait passes in virtual time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "device/serialcmd.h"
#include "os/clock.h"
#include "support/capture.h"

namespace serial = qor::device::serial;
using qor::test::Stream;

namespace {

class SerialExchange : public ::testing::Test {
protected:
  void SetUp() override {
    qor::set_clock(&clock);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  }
  void TearDown() override {
    ::close(fds[0]);
    ::close(fds[1]);
    qor::set_clock(nullptr);
  }
  // What the controller sends (before the host reads).
  void controller_sends(const std::string& bytes) {
    ASSERT_EQ(::write(fds[0], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Everything the host sent so far.
  std::string host_sent() {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    return s;
  }
  uint64_t elapsed_us() const { return clock.time_us() - t0; }
  int host() const { return fds[1]; }

  qor::VirtualClock clock;
  uint64_t t0 = 0;
  int fds[2] = {-1, -1}; // the controller's end, the host's end
};

std::string le32(int32_t v) {
  const auto u = uint32_t(v);
  return {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
}

// A line up to its newline (kept), or -1 when the budget ran out or the
// buffer filled first; the text always ends inside the buffer (at most
// size - 1 characters), and the bytes after the buffer are never touched.
TEST_F(SerialExchange, GetstrwEndsInsideItsBuffer) {
  struct Case {
    std::string sent;
    int size;
    int result;
    std::string text;
  } cases[] = {
      {"abc\nxyz", 8, 4, "abc\n"},
      {"abcdefg\n", 8, -1, "abcdefg"}, // seven characters and no room for the newline
      {"abcdef\n", 8, 7, "abcdef\n"},
      {"abcdefghijk\n", 4, -1, "abc"},
      {"\n", 1, -1, ""},
      {"ab", 8, -1, "ab"}, // the budget ran out
      {"", 8, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent + " size " + std::to_string(c.size));
    host_sent();
    char drain[64];
    while (::read(host(), drain, sizeof drain) > 0) {}
    controller_sends(c.sent);
    std::string buf(size_t(c.size) + 4, '#');
    t0 = clock.time_us();
    EXPECT_EQ(serial::getstrw(buf.data(), c.size, host(), 0.5), c.result);
    EXPECT_EQ(std::string(buf.c_str()), c.text);
    EXPECT_EQ(buf.substr(size_t(c.size)), "####");
    if (c.sent.find('\n') == std::string::npos) {
      // 0.5 s of 10 ms waits
      EXPECT_GE(elapsed_us(), 500000u);
      EXPECT_LT(elapsed_us(), 520000u);
    }
  }
}

TEST_F(SerialExchange, StatusLineMustHoldCmd) {
  std::string line;
  controller_sends("CMD=fan=50\n");
  EXPECT_EQ(serial::read_status(host(), line), 0);
  EXPECT_EQ(line, "CMD=fan=50\n");
  controller_sends("ERR unknown\n");
  EXPECT_EQ(serial::read_status(host(), line), -2);
  EXPECT_EQ(line, "ERR unknown\n");
  t0 = clock.time_us();
  EXPECT_EQ(serial::read_status(host(), line), -1); // nothing within 1 s
  EXPECT_GE(elapsed_us(), 1000000u);
  EXPECT_LT(elapsed_us(), 1100000u);
}

// Lines are passed on as they come; a line holding "&\n" continues on the
// same output line (a '.' for it); "endCMD" ends the reply unprinted.
TEST_F(SerialExchange, ReplyUpToEndCmdWithContinuations) {
  controller_sends("Power=on\nChecking&\nGood\nendCMD\nafter\n");
  std::vector<std::string> pieces;
  EXPECT_EQ(serial::read_reply(host(), [&](std::string_view p) { pieces.emplace_back(p); }), 0);
  EXPECT_EQ(pieces, (std::vector<std::string>{"Power=on\n", "Checking", ".", "Good\n"}));
}

// Without "endCMD" the reply ends after 10 s of silence, with a message.
TEST_F(SerialExchange, SilentControllerEndsTheReplyAfterTenSeconds) {
  controller_sends("partial");
  std::string out;
  t0 = clock.time_us();
  const std::string err = qor::test::captured(
      [&] { EXPECT_EQ(serial::read_reply(host(), [&](std::string_view p) { out.append(p); }), -1); }, Stream::Err);
  EXPECT_EQ(out, "partial"); // what arrived in a wait that ended without a line
  EXPECT_EQ(err, "Controller silent for 10 s - no endCMD\n");
  // one 2 s wait that brought "partial", then five empty ones
  EXPECT_GE(elapsed_us(), 12000000u);
  EXPECT_LT(elapsed_us(), 12500000u);
}

TEST_F(SerialExchange, CommandGoesWithItsZeroAndPurgeTakesAtMost160) {
  controller_sends(std::string(200, 'x'));
  EXPECT_EQ(serial::purge(host()), 160);
  EXPECT_EQ(serial::purge(host()), 40);
  EXPECT_EQ(serial::purge(host()), 0);
  EXPECT_TRUE(serial::send_command(host(), "get=a.dat"));
  EXPECT_EQ(host_sent(), std::string("get=a.dat\0", 10));
}

// A download asks for blocks of 512 and appends each block until a length
// of 0 or less; a longer block, or a block that stops coming, fails it.
TEST_F(SerialExchange, DownloadBlocks) {
  struct Case {
    const char* what;
    std::string sent;
    int result;
    std::string file;
    const char* message;
  } cases[] = {
      {"two blocks", le32(3) + "abc" + le32(2) + "de" + le32(0), 0, "abcde", ""},
      {"negative end", le32(1) + "z" + le32(-5), 0, "z", ""},
      {"512 is the most", le32(512) + std::string(512, 'q') + le32(0), 0, std::string(512, 'q'), ""},
      {"600", le32(600) + std::string(600, 'x'), -1, "", "Error block 1 length=600 above 512\n"},
      {"short block", le32(2) + "ab" + le32(10) + "abc", -1, "ab", "Error getting block 2 of 10 bytes\n"},
      {"no length", le32(2) + "ab" + "\x01", -1, "ab", "Error getting block 2 length\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char drain[1024];
    while (::read(host(), drain, sizeof drain) > 0) {}
    controller_sends(c.sent);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    int ticks = 0;
    int r = 0;
    const std::string err =
        qor::test::captured([&] { r = serial::get_blocks(host(), f, [&] { ++ticks; }); }, Stream::Err);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(host_sent(), le32(512));
    std::string got(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    EXPECT_EQ(got, c.file);
    EXPECT_EQ(ticks, 0);
    std::fclose(f);
  }
}

// Every tenth block ticks once, on both sides.
TEST_F(SerialExchange, TenthBlocksTick) {
  std::string sent;
  for (int i = 0; i < 21; ++i) sent += le32(1) + char('a' + i);
  controller_sends(sent + le32(0));
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  int ticks = 0;
  EXPECT_EQ(serial::get_blocks(host(), f, [&] { ++ticks; }), 0);
  EXPECT_EQ(ticks, 2); // blocks 10 and 20
  EXPECT_EQ(std::ftell(f), 21);
  std::fclose(f);
  host_sent();
  std::FILE* g = std::tmpfile();
  ASSERT_NE(g, nullptr);
  const std::string data(10 * 1024, 'u');
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), g), data.size());
  std::rewind(g);
  ticks = 0;
  EXPECT_EQ(serial::put_blocks(host(), g, [&] { ++ticks; }), 0);
  EXPECT_EQ(ticks, 1); // ten full blocks, then the empty one
  EXPECT_EQ(host_sent().size(), 10 * (4 + 1024) + 4u);
  std::fclose(g);
}

// An upload: blocks of up to 1024 bytes, each after its length, then a
// block of length 0; a '.' tick every tenth block.
TEST_F(SerialExchange, UploadBlocks) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string data;
  for (int i = 0; i < 2500; ++i) data.push_back(char('A' + i % 23));
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::rewind(f);
  int ticks = 0;
  EXPECT_EQ(serial::put_blocks(host(), f, [&] { ++ticks; }), 0);
  EXPECT_EQ(host_sent(), le32(1024) + data.substr(0, 1024) + le32(1024) + data.substr(1024, 1024) + le32(452) +
                             data.substr(2048) + le32(0));
  EXPECT_EQ(ticks, 0);
  std::fclose(f);
}

} // namespace
