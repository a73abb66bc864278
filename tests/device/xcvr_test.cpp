// External converters and the USB controller handshake against fakes on
// pseudo-terminals that answer when the library waits (virtual time).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "card/open/open_fixture.h"
#include "device/xcvr.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using qor::test::Capture;

namespace {

// A device on a pseudo-terminal: collects the zero-terminated commands the
// library writes and answers each with the text answer() gives.
class PtyFake {
public:
  // Any failure returns early with slave_ still -1, which is what ok() tests; the destructor
  // closes only what was opened.
  PtyFake() {
    // Non-blocking, because poll() runs from a clock callback and has to return once nothing more
    // is waiting.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_path = ::ptsname(master_);
    // keep a raw slave open so that the line settings stay raw
    slave_ = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    // With echo left on, the terminal would hand the fake's own answers back to the master, and
    // poll() would take them for the start of the next command.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyFake() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }

  // Reads all that is waiting, then cuts it at each zero byte. One call can finish several
  // commands, and an unfinished one stays in pending_: "ref=0\0sta" records "ref=0" and keeps
  // "sta" for the next call.
  void poll() {
    char buf[256];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) pending_.append(buf, size_t(n));
    size_t z;
    while ((z = pending_.find('\0')) != std::string::npos) {
      std::string cmd = pending_.substr(0, z);
      pending_.erase(0, z + 1);
      commands.push_back(cmd);
      // A command is recorded even when answer is empty, so a test with a silent device can still
      // check what was sent.
      if (answer) {
        std::string a = answer(cmd);
        (void)!::write(master_, a.data(), a.size());
      }
    }
  }
  // Stale bytes waiting for the library before it sends.
  void preload(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }

  std::string slave_path;
  std::vector<std::string> commands;
  std::function<std::string(const std::string&)> answer;

private:
  int master_ = -1, slave_ = -1;
  std::string pending_;
};

// Opens a simulated card whose converter is the fake. The link qortty-1 leads to the
// pseudo-terminal, so at-1 and ax-1, which share the alias 1, both reach the same fake.
class Converter : public SimTest {
protected:
  Converter() {
    dir = std::filesystem::temp_directory_path() / ("qub_xcvr_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Creating a link that already exists throws. The directory name is the same for every test in
    // one process, so the destructor has to remove it each time.
    std::filesystem::create_symlink(fake.slave_path, dir / "qortty-1");
    qor::device::xcvr::set_device_dir(dir.string());
    // the simulation offers only the terminals a test adds
    sim.add_terminal(qor::Terminal::converter("1"), fake.slave_path);
    // The USB test gives the pseudo-terminal's own path in its USB= flag, so the fake is offered
    // under that name too.
    sim.add_terminal(qor::Terminal::named(fake.slave_path), fake.slave_path);
    // The fake answers on every move of the clock.
    poller = std::make_unique<qor::VirtualClock::Timer>(sim.virtual_clock(), [this](uint64_t now) {
      fake.poll();
      // Each run schedules the next one just past the current time, which keeps the fake answering
      // as long as the clock moves.
      poller->at(now + 1);
    });
    // The callback uses poller itself, so the first run is scheduled only after the pointer has
    // been assigned.
    poller->at(0);
    fake.answer = [](const std::string& cmd) {
      return "CMD=" + cmd + "\n" + (cmd == "status" ? "temp=40 lock=1\n" : "") + "endCMD\n";
    };
    sim.add_card(0, CardDesc::of_type(4, 2));
  }
  ~Converter() override {
    qor::device::xcvr::set_device_dir("");
    std::filesystem::remove_all(dir);
    // A test may have closed the handle already. One left open is closed here, while poller and
    // fake still exist to answer, since members are destroyed after this body.
    if (h->magic == QUB_MAGIC) {
      Capture quiet;
      EXPECT_EQ(qub_close(h.get()), 1);
    }
  }
  // Can be called again on the same handle once it is closed. A failing ASSERT leaves only this
  // helper, not the test that called it.
  void open(const std::string& flags) {
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), ("DEVNO=0,IOM=NONE," + flags).c_str(), nullptr, 0), 1);
  }

  PtyFake fake;
  std::unique_ptr<qor::VirtualClock::Timer> poller; // goes before fake
  std::filesystem::path dir;
  std::unique_ptr<QUBSTRUCT> h = fresh();
};

TEST_F(Converter, CommandedConverterTunesItsLo) {
  ASSERT_TRUE(fake.ok());
  open("PORT=MODULE1,XCVR=at-1.2,XCF=2");
  EXPECT_EQ(h->xena, 1);
  EXPECT_EQ(h->xchan, 2);
  EXPECT_STREQ(h->xname, "at-1");
  // XCF=2 puts the target at 2000, and 10003 - 10005 + 2000 = 1998.
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "FREQ", 10003), 1998);
  EXPECT_DOUBLE_EQ(h->xlo, 10005);
  EXPECT_EQ(h->xinv, 0);
  EXPECT_EQ(h->xloact, 1);
  // A count of one also shows that opening the card sent the converter nothing.
  ASSERT_EQ(fake.commands.size(), 1u);
  EXPECT_EQ(fake.commands[0], "freq2=10005.000000");
  // below the band edge the converter is bypassed
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "FREQ", 1000), 1000);
  EXPECT_EQ(fake.commands.back(), "freq2=0.000000");
  EXPECT_EQ(h->xloact, 0);
  // 45.7 is cut to 30, and the value returned is the one that was sent, not the one asked for.
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "ATTN", 45.7), 30);
  EXPECT_EQ(fake.commands.back(), "attn2=30");
  doXcvrPrep(h.get(), -1);
  // Unlike freq and attn, ref carries no channel number.
  EXPECT_EQ(fake.commands.back(), "ref=0");
  doXcvrPrep(h.get(), 0);
  EXPECT_EQ(fake.commands.back(), "freq2=0.000000");
  std::string out;
  {
    Capture cap;
    doXcvrFunc(h.get(), "STATUS", 0);
    out = cap.text();
  }
  // Only the line between the echo and "endCMD" is printed.
  EXPECT_EQ(out, "Xcvr temp=40 lock=1\n");
}

TEST_F(Converter, LnbAndDisabledConverters) {
  open("PORT=MODULE1,XCVR=lnb:9.75");
  // The 9.75 is in thousands of the frequency's unit: 10950 - 9750 = 1200. The "<" form below
  // gives the same amount negated.
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "FREQ", 10950), 1200);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  open("PORT=MODULE1,XCVR=lnb:9.75<");
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "FREQ", 10950), -1200);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  open("XCVR=at-1,XCF=2"); // port index 0: not enabled
  EXPECT_EQ(h->xena, 0);
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "FREQ", 10003), 10003);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  open("PORT=MODULE1,XCVR=bypass");
  EXPECT_EQ(h->xena, 255);
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "FREQ", 10003), 10003);
  // 50 comes back whole: the cut to 30 seen with at-1 does not apply in bypass.
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "ATTN", 50), 50);
  // The fake has been recording since the test began, so this covers the lnb and disabled opens
  // above as well.
  EXPECT_TRUE(fake.commands.empty());
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  open("PORT=MODULE1");
  EXPECT_EQ(doXcvrInit(h.get()), -1);
}

TEST_F(Converter, ConverterThatDoesNotAnswer) {
  fake.answer = nullptr;
  // Were these bytes taken for the reply, the result would be -3, as for "what?" at the end; the
  // -2 shows that they are not.
  fake.preload("stale bytes\n");
  open("PORT=MODULE1,XCVR=ax-1,XCF=2");
  char reply[QUB_XCVRREPLY] = {};
  uint64_t t0 = sim.virtual_clock().now_us();
  EXPECT_EQ(doXcvrCmd("ax-1", "status", reply), -2);
  EXPECT_GE(sim.virtual_clock().now_us() - t0, 1000000u); // the whole budget, in virtual time
  // The command went out once and was not repeated while the budget ran down.
  ASSERT_EQ(fake.commands.size(), 1u);
  EXPECT_EQ(fake.commands[0], "status");
  // the tuning result does not depend on the converter's answer
  EXPECT_DOUBLE_EQ(doXcvrFunc(h.get(), "FREQ", 10003), 1998);
  std::string out;
  {
    Capture cap;
    doXcvrFunc(h.get(), "STATUS", 0);
    out = cap.text();
  }
  EXPECT_EQ(out, "Xcvr Bad response status=-2\n\n");
  // an answer without the command echo
  fake.answer = [](const std::string&) { return std::string("what?\n"); };
  // Text without the echo gives -3, which tells a wrong answer from the silence reported as -2.
  EXPECT_EQ(doXcvrCmd("ax-1", "status", reply), -3);
}

TEST_F(Converter, DeviceNamesAreChecked) {
  std::string out;
  {
    Capture cap;
    EXPECT_EQ(doXcvrCmd("at-../x", "status", nullptr), -1);
    EXPECT_EQ(doXcvrCmd("at", "status", nullptr), -1);
    EXPECT_EQ(doXcvrCmd("at-9", "status", nullptr), -1); // no such device
    out = cap.text();
  }
  // A name with no usable alias is reported as it was given; a well-formed one whose device is
  // missing is reported by its path.
  EXPECT_NE(out.find("Err:  Xcvr at-../x  Cmd status not sent"), std::string::npos);
  EXPECT_NE(out.find("Err:  Xcvr " + (dir / "qortty-9").string() + "  Cmd status not sent"), std::string::npos);
  // a device that is no terminal is refused
  std::string plain = (dir / "plain").string();
  {
    std::FILE* f = std::fopen(plain.c_str(), "w");
    std::fclose(f);
  }
  std::filesystem::create_symlink(plain, dir / "qortty-2");
  Capture quiet;
  EXPECT_EQ(doXcvrCmd("at-2", "status", nullptr), -1);
}

TEST_F(Converter, ReadsALineWithinItsBudget) {
  int p[2];
  // A blocking read on the empty pipe would hang in real time, where the virtual clock cannot end
  // it.
  ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0);
  (void)!::write(p[1], "abc\ndefghij", 11);
  char buf[8];
  // The newline is dropped and not counted, whereas serial::getstrw would keep it and return 4.
  EXPECT_EQ(dogetstrw(buf, sizeof buf, p[0], 0.5), 3);
  EXPECT_STREQ(buf, "abc");
  // a line longer than the buffer is cut at its size
  EXPECT_EQ(dogetstrw(buf, sizeof buf, p[0], 0.5), 7);
  EXPECT_STREQ(buf, "defghij");
  uint64_t t0 = sim.virtual_clock().now_us();
  EXPECT_EQ(dogetstrw(buf, sizeof buf, p[0], 0.5), -1);
  EXPECT_GE(sim.virtual_clock().now_us() - t0, 500000u);
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(Converter, UsbControllerHandshake) {
  ASSERT_TRUE(fake.ok());
  fake.answer = [](const std::string& cmd) {
    return cmd == "jmod=3" ? std::string("CMD=jmod\nSet JTAG mode 3\nendCMD\n") : std::string("CMD=?\n");
  };
  std::string cfg = "QORUIC,USB=" + fake.slave_path + ",IOM3=GPS,UCVER=0x83";
  {
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), 1);
  }
  ASSERT_EQ(fake.commands.size(), 1u);
  EXPECT_EQ(fake.commands[0], "jmod=3");
  EXPECT_EQ(qub_usblink_isopen(), 1);
  EXPECT_TRUE(h->flags & QUBF_NOLOCK);
  // The device number is the last digit of the path, so /dev/pts/12 gives 2.
  EXPECT_EQ(h->devno, fake.slave_path.back() - '0');
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  EXPECT_EQ(qub_usblink_isopen(), 0);
  // a controller that does not answer fails the open
  fake.answer = nullptr;
  Capture quiet;
  EXPECT_EQ(qub_open(h.get(), cfg.c_str(), nullptr, 0), -1);
  EXPECT_EQ(qub_usblink_isopen(), 0);
  // A failed open still has to be closed: the close returns 1, and the descriptor count is checked
  // only after it.
  EXPECT_EQ(qub_close(h.get()), 1);
  EXPECT_EQ(seam.fds.load(), 0);
}

} // namespace
