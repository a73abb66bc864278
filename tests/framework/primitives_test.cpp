// The framework stand-in's primitives: a plug-in loaded as a shared object
// on its own thread, its arguments and switches, results, messages, widgets
// seen by another primitive, the break word and m_error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/sim/platform.h"
#include "qorfw.h"
#include "support/capture.h"

namespace {

using qor::test::Capture;

// Starts the test plug-in with these arguments (the primitive name first).
int start(std::vector<const char*> argv, qorfw_options opt = {}) {
  return qorfw_start(QORFW_TESTPRIM, int(argv.size()), argv.data(), &opt);
}

double number(const char* name) {
  double v = -999;
  EXPECT_NE(m_rfind(name, nullptr, 0, &v), 0) << name;
  return v;
}

std::string text(const char* name) {
  char t[256];
  double v = 0;
  EXPECT_EQ(m_rfind(name, t, int(sizeof t), &v), 'A') << name;
  return t;
}

class Primitives : public ::testing::Test {
protected:
  void SetUp() override { qorfw_clear_results(); }
  void TearDown() override { qorfw_clear_results(); }
  qor::sim::Platform sim; // virtual time for the primitives' pauses
};

TEST_F(Primitives, ArgumentsAndSwitches) {
  qorfw_options opt{1, 0.5};
  const int id = start(
      {"testprim", "echo", "MixedCase", "42", "-2.5", "/N=0x10", "/BARE", "/d=1e3", "/Text=Hello,World", "/tmp/a/b"},
      opt);
  ASSERT_GT(id, 0);
  EXPECT_EQ(qorfw_wait_sync(id), 1);
  EXPECT_EQ(qorfw_join(id), 0);
  EXPECT_EQ(text("ECHO_ARGS"), "MixedCase|MIXEDCASE");
  EXPECT_EQ(number("ECHO_L3"), 42);
  EXPECT_EQ(number("ECHO_D4"), -2.5);
  EXPECT_EQ(number("ECHO_MISSING"), 0);
  EXPECT_EQ(number("SW_N"), 16);
  EXPECT_EQ(number("SW_ABSENT"), -1);
  EXPECT_EQ(number("SW_BARE"), 1);
  EXPECT_EQ(number("SW_D"), 1000.0);
  EXPECT_EQ(number("SW_DEF"), 7);
  EXPECT_EQ(number("SW_DDEF"), 2.5);
  EXPECT_EQ(number("U_CODE"), 11); // "Hello,World"
  EXPECT_EQ(text("U_TEXT"), "Hello,World");
  EXPECT_EQ(number("U_BARE"), 0);
  EXPECT_LT(number("U_ABSENT"), 0);
  EXPECT_EQ(number("S_BARE"), 1);
  EXPECT_EQ(number("S_ABSENT"), 0);
  EXPECT_EQ(number("S_DEF"), 3);
  EXPECT_EQ(number("MSGID"), id);
  EXPECT_EQ(number("CONT"), 1);
  EXPECT_EQ(number("WAIT"), 0.5);
}

// A text switch whose value does not fit the primitive's buffer (64 bytes
// in the test plug-in's echo) ends it, as a switch that is no number does;
// taken as absent, the primitive went on without it. 63 characters fit.
TEST_F(Primitives, ATextSwitchLongerThanItsBufferEndsThePrimitive) {
  struct Case {
    size_t length;
    int status;
    std::string error;
  } cases[] = {{63, 0, ""}, {64, 1, "Bad command line: switch /TEXT value is longer than 63 characters"}};
  for (const auto& c : cases) {
    qorfw_clear_results();
    Capture out;
    const std::string sw = "/Text=" + std::string(c.length, 'T');
    const int id = start({"testprim", "echo", sw.c_str()});
    ASSERT_GT(id, 0);
    EXPECT_EQ(qorfw_join(id), c.status) << c.length;
    char t[128] = {};
    qorfw_error_text(id, t, int(sizeof t));
    EXPECT_EQ(std::string(t), c.error) << c.length;
    if (c.status == 0) {
      EXPECT_EQ(number("U_CODE"), double(c.length));
    } else {
      EXPECT_NE(out.text().find(c.error), std::string::npos) << out.text();
      double v = 0;
      EXPECT_EQ(m_rfind("U_CODE", nullptr, 0, &v), 0) << "went on past the switch";
    }
  }
}

TEST_F(Primitives, ErrorEndsThePrimitiveWithItsText) {
  Capture out;
  const int id = start({"testprim", "FAIL"});
  ASSERT_GT(id, 0);
  EXPECT_EQ(qorfw_join(id), 1);
  char t[64];
  qorfw_error_text(id, t, int(sizeof t));
  EXPECT_STREQ(t, "failing on purpose");
  EXPECT_NE(out.text().find("failing on purpose"), std::string::npos);
}

TEST_F(Primitives, AMissingPluginIsRefused) {
  Capture out;
  const char* argv[] = {"nothere"};
  EXPECT_EQ(qorfw_start("/nonexistent/nothere.so", 1, argv, nullptr), -1);
  EXPECT_NE(out.text().find("no plug-in"), std::string::npos);
}

TEST_F(Primitives, MessagesBetweenATestAndAPrimitive) {
  const int box = qorfw_mailbox();
  const int id = start({"testprim", "PEER"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(qorfw_wait_sync(id), 1);
  const double ping = 41.0;
  ASSERT_EQ(qorfw_post(id, "PING", 6, 1, &ping, 8, box), 1);
  // The reply comes when the primitive's loop has seen the message.
  char name[9] = {};
  int sender = 0, info = 0, count = 0, bytes = 0;
  double data[4] = {};
  int got = 0;
  while (got == 0 && qorfw_ended(id) == 0) {
    bytes = int(sizeof data);
    got = qorfw_receive(box, name, &sender, &info, &count, data, &bytes);
    if (got == 0) std::this_thread::yield();
  }
  ASSERT_EQ(got, 1);
  EXPECT_STREQ(name, "PONG");
  EXPECT_EQ(sender, id);
  EXPECT_EQ(info, 7);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bytes, 16);
  EXPECT_EQ(data[0], 42.0);
  EXPECT_EQ(data[1], 2.5);
  ASSERT_EQ(qorfw_post(id, "QUIT", 0, 0, nullptr, 0, box), 1);
  EXPECT_EQ(qorfw_join(id), 0);
  qorfw_close_mailbox(box);
}

TEST_F(Primitives, AMessageLongerThanItsLimitIsRefused) {
  const int box = qorfw_mailbox();
  std::vector<uint8_t> big(QORFW_MSGDATA + 1);
  Capture out;
  EXPECT_EQ(qorfw_post(box, "BIG", 0, 0, big.data(), int(big.size()), 0), -1);
  EXPECT_EQ(qorfw_post(box, "FITS", 0, 0, big.data(), QORFW_MSGDATA, 0), 1);
  // A receiver with less room gets what fits and the message's size.
  char name[9];
  int sender, info, count, bytes = 16;
  uint8_t small[16];
  EXPECT_EQ(qorfw_receive(box, name, &sender, &info, &count, small, &bytes), 1);
  EXPECT_EQ(bytes, QORFW_MSGDATA);
  EXPECT_EQ(qorfw_receive(box, name, &sender, &info, &count, small, &bytes), 0);
  qorfw_close_mailbox(box);
}

// A master writes a slave's widgets by the id of the slave's "Sync Mode":
// "Replay Mode" one before it, "Curr Cycle" one after; the two run at once.
TEST_F(Primitives, AMasterWritesTheSlavesWidgetsById) {
  const int slave = start({"testprim", "PEER"});
  ASSERT_GT(slave, 0);
  ASSERT_EQ(qorfw_wait_sync(slave), 1);
  const int sync = qorfw_widget(slave, "Sync Mode");
  ASSERT_GT(sync, 0);
  EXPECT_EQ(qorfw_widget(slave, "Replay Mode"), sync - 1);
  EXPECT_EQ(qorfw_widget(slave, "Curr Cycle"), sync + 1);
  const std::string master_switch = "/MASTER=" + std::to_string(sync);
  const int master = start({"testprim", "PEER", master_switch.c_str()});
  ASSERT_GT(master, 0);
  EXPECT_EQ(qorfw_join(master), 0);
  EXPECT_EQ(number("MASTER_PUT"), 2);
  EXPECT_EQ(qorfw_join(slave), 0);
  EXPECT_EQ(number("SAW_MODE"), 5);
  EXPECT_EQ(number("SAW_CYCLE"), 42);
  // A test reads and writes the same widgets.
  int v = 0;
  EXPECT_EQ(m_mwget(sync - 1, &v), 0); // the slave took the change
  EXPECT_EQ(v, 5);
  EXPECT_EQ(m_lwput(sync + 1, 7), 1);
  EXPECT_EQ(m_lwget(sync + 1, &v), 1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(m_mwput(sync + 100, 1), -1);
}

// Two writers change a primitive's widget while it reads it without a
// pause, until it has seen 50000 changes (at most 20 s of the host's
// time); every value written is new (one writer's odd, the other's even).
// Each change the owner sees brings its own value: no change is seen twice
// with the value of the one before it. (A read that took the flag and the
// value in two steps saw such repeats at about one change in a thousand.)
TEST_F(Primitives, AWidgetChangeIsSeenOnceWithItsOwnValue) {
  const int id = start({"testprim", "WATCH"});
  ASSERT_GT(id, 0);
  ASSERT_EQ(qorfw_wait_sync(id), 1);
  const int watch = qorfw_widget(id, "Watch"), seen = qorfw_widget(id, "Seen");
  ASSERT_GT(watch, 0);
  ASSERT_GT(seen, 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int k = 1; k <= 2; ++k)
    writers.emplace_back([&stop, watch, k] {
      for (double v = k; !stop.load(std::memory_order_relaxed); v += 2) m_dwput(watch, v);
    });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int n = 0; n < 50000 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::yield();
    m_lwget(seen, &n);
  }
  stop = true;
  for (auto& w : writers) w.join();
  qorfw_set_break(id, 1);
  EXPECT_EQ(qorfw_join(id), 0);
  EXPECT_GT(number("WATCH_CHANGES"), 0);
  EXPECT_EQ(number("WATCH_REPEATS"), 0) << "of " << number("WATCH_CHANGES") << " changes";
}

TEST_F(Primitives, PauseRunsInTheCardLibrarysTimeAndEndsOnTheBreakWord) {
  double w0, f0, w1, f1;
  m_now(&w0, &f0);
  const int id = start({"testprim", "PAUSE", "3600"});
  ASSERT_GT(id, 0);
  EXPECT_EQ(qorfw_join(id), 0);
  EXPECT_EQ(number("PAUSED"), 1);
  m_now(&w1, &f1);
  EXPECT_GE((w1 + f1) - (w0 + f0), 3600.0);
  // A primitive whose break word is set returns from its pause at once.
  const int b = start({"testprim", "PEER"});
  ASSERT_EQ(qorfw_wait_sync(b), 1);
  qorfw_set_break(b, 1);
  EXPECT_EQ(qorfw_join(b), 0);
  EXPECT_EQ(m_rfind("SAW_MODE", nullptr, 0, nullptr), 0);
}

// A primitive runs on a thread of the framework, never the caller's; a
// thread whose primitive ended runs the next one, and primitives that run
// at once run on threads of their own.
TEST_F(Primitives, AThreadWhosePrimitiveEndedRunsTheNext) {
  const int first = start({"testprim", "THREAD", "FIRST"});
  ASSERT_GT(first, 0);
  EXPECT_EQ(qorfw_join(first), 0);
  const int second = start({"testprim", "THREAD", "SECOND"});
  ASSERT_GT(second, 0);
  EXPECT_EQ(qorfw_join(second), 0);
  EXPECT_NE(number("FIRST"), double(::gettid()));
  EXPECT_EQ(number("SECOND"), number("FIRST"));

  const int waits = start({"testprim", "THREAD", "WAITS", "/WAIT"});
  ASSERT_GT(waits, 0);
  ASSERT_EQ(qorfw_wait_sync(waits), 1);
  const int beside = start({"testprim", "THREAD", "BESIDE"});
  ASSERT_GT(beside, 0);
  EXPECT_EQ(qorfw_join(beside), 0);
  EXPECT_EQ(qorfw_post(waits, "QUIT", 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(qorfw_join(waits), 0);
  EXPECT_NE(number("BESIDE"), number("WAITS"));
  EXPECT_EQ(qorfw_ended(waits), 1);
}

TEST_F(Primitives, ResultsByType) {
  EXPECT_EQ(m_lrslt("count", 5), 1);
  EXPECT_EQ(m_frslt("F", 1.5f), 1);
  EXPECT_EQ(m_drslt("D", 0.25), 1);
  EXPECT_EQ(m_arslt("Dev", "QUB0"), 1);
  double v = 0;
  char t[8];
  EXPECT_EQ(m_rfind("COUNT", nullptr, 0, &v), 'L');
  EXPECT_EQ(v, 5);
  EXPECT_EQ(m_rfind("f", nullptr, 0, &v), 'F');
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(m_rfind("D", nullptr, 0, &v), 'D');
  EXPECT_EQ(v, 0.25);
  EXPECT_EQ(m_rfind("DEV", t, int(sizeof t), &v), 'A');
  EXPECT_STREQ(t, "QUB0");
  // A text longer than the room is cut to it.
  m_arslt("LONG", "ABCDEFGHIJ");
  EXPECT_EQ(m_rfind("LONG", t, 4, &v), 'A');
  EXPECT_STREQ(t, "ABC");
  EXPECT_EQ(m_rfind("NONE", t, int(sizeof t), &v), 0);
}

} // namespace
