// ipmqor run as a child process against simulated board controllers on
// pseudo-terminals (QORSIM "acm" items), checking both streams (read
// through pipes), the exit status and what each controller received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fwimage.h"
#include "support/child_run.h"

namespace {

namespace fs = std::filesystem;

using Result = qor::test::ChildRun;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

constexpr const char* kWall = "2366841600";

class Ipmqor : public ::testing::Test {
protected:
  Ipmqor() {
    dir = fs::temp_directory_path() / ("qub_ipmqor_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Ipmqor() override { fs::remove_all(dir); }

  // Runs ipmqor with args in dir, the simulation set as qorsim and the extra
  // environment settings. The simulated wall clock starts on a whole second
  // (2045-01-01), so what a run reads of it (a GPS module's update state
  // and milliseconds) is the same on every run: from the host's time of
  // day, a start in a 20 ms part of the second made the GPS report fail.
  Result run(const std::vector<std::string>& args, const std::string& qorsim,
             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"QORSIM=" + qorsim, "QORROOT=" QUB_BUILD_ROOT "/root",
                                    "QORSIMSTATE=" + (dir / "state").string(), "QORSIMWALL=" + std::string(kWall),
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    return qor::test::run_child(QUB_IPMQOR, args, env, dir.string());
  }
  // What controller n received.
  std::string received(int n) { return slurp(dir / ("state.acm" + std::to_string(n))); }

  // How start() runs the child: standard output into `out` and standard
  // error into `err` when they are descriptors (else pipes that finish()
  // reads), `fd3` as its descriptor 3 when it is one, SIGPIPE ignored or
  // not, a file size limit when not negative. Every other signal has its
  // default action. It never writes a core file.
  struct Start {
    int out = -1;
    int err = -1;
    int fd3 = -1;
    bool ignore_sigpipe = false;
    long file_limit = -1;
  };
  struct Started {
    pid_t pid = -1;
    int out = -1, err = -1; // the read ends of its pipes (-1: none)
  };
  struct Ended {
    int status = -1; // exit status, -1 when it did not exit
    int signal = 0;  // the signal that ended it
    std::string out, err;
  };

  // Starts ipmqor with args on controller acm0 in dir, as run() does, and
  // returns while it runs, so the test can act on it meanwhile.
  Started start(const std::vector<std::string>& args, const Start& how) {
    std::vector<std::string> all = {QUB_IPMQOR};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = {"QORSIM=acm0", "QORROOT=" QUB_BUILD_ROOT "/root",
                                    "QORSIMSTATE=" + (dir / "state").string(), "QORSIMWALL=" + std::string(kWall),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (how.out < 0 && ::pipe2(out, O_CLOEXEC) != 0) return {};
    if (how.err < 0 && ::pipe2(err, O_CLOEXEC) != 0) return {};
    const int child_out = how.out >= 0 ? how.out : out[1];
    const int child_err = how.err >= 0 ? how.err : err[1];
    const std::string where = dir.string();
    struct sigaction dfl {};
    struct sigaction pipe_action {};
    dfl.sa_handler = SIG_DFL;
    pipe_action.sa_handler = how.ignore_sigpipe ? SIG_IGN : SIG_DFL;
    sigset_t none;
    ::sigemptyset(&none);
    const rlimit no_core{0, 0};
    const rlimit size{rlim_t(how.file_limit), rlim_t(how.file_limit)};
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child: calls safe after a fork only, up to the exec.
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0) ::_exit(127);
      // (a descriptor 3 already is one to keep open across the exec)
      if (how.fd3 == 3 ? ::fcntl(3, F_SETFD, 0) < 0 : how.fd3 >= 0 && ::dup2(how.fd3, 3) < 0) ::_exit(127);
      if (::chdir(where.c_str()) != 0) ::_exit(127);
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (how.file_limit >= 0) ::setrlimit(RLIMIT_FSIZE, &size);
      for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr); // SIGKILL and SIGSTOP refuse
      ::sigaction(SIGPIPE, &pipe_action, nullptr);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (out[1] >= 0) ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    return {pid, out[0], err[0]};
  }

  // Reads what a started child writes until it ends, and its end.
  static Ended finish(const Started& c) {
    Ended e;
    qor::test::read_until_closed(c.out, c.err, e.out, e.err);
    int st = 0;
    if (c.pid > 0 && ::waitpid(c.pid, &st, 0) == c.pid) {
      if (WIFEXITED(st)) e.status = WEXITSTATUS(st);
      if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
    }
    return e;
  }

  fs::path dir;
};

// Waits (at most a minute, against a hang) for an event of the inotify
// descriptor `in` whose name passes `wanted`; false when none came.
bool await_event(int in, const std::function<bool(const std::string&)>& wanted) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if (wanted(ev->len > 0 ? std::string(ev->name) : std::string())) return true;
      at += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
}

// A pipe whose buffer (one page) is full: a blocking write into it waits
// until its reader reads or leaves. fds[0] reads, fds[1] writes.
struct FullPipe {
  int fds[2] = {-1, -1};
  FullPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    fill(fds[1]);
  }
  ~FullPipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;
  // Writes into fd until the pipe takes no more, and leaves it blocking.
  static void fill(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) continue;
    while (::write(fd, page.data(), 1) > 0) continue;
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
};

const std::string kFirstLine = " IPMQOR - Integrated Platform Management for devQORs.\n";
const std::string kBlank = "            \n";

// The usage text, line by line; the blank lines are twelve spaces.
const std::string kUsage = kFirstLine + kBlank + " Syntax: ipmqor <func> <devno> <file>\n" + kBlank +
                           "  <func>  = status - report power, temperature, fan status and uptime\n"
                           "            power=on|off|cycle|softcycle - turn CPU && FPGA power On|Off\n"
                           "            checkpwr - report power supply status\n"
                           "            drive=on|off|rst - set FPGA to NVME drive enable\n"
                           "            fan=speed - set fan speed 0-100 \n"
                           "            checkfan - report fan wall status\n"
                           "            pciena=T|F - enable PCIe host interface\n"
                           "            oc2ena=N|L|U|B - enable occulink OC2 ports N=none,L=lower,U=upper,B=both\n"
                           "            pex=n - PCI Express switch config on|off|oc2N|oc2U|oc2L|oc2B where On=oc2N and "
                           "Off=oc2B\n"
                           "            pmx=n - Processor Module Switch config N=None 1=QUB1, 2=QUB2 B=Both\n"
                           "            extjtag=T|F - enable external JTAG cable interface\n"
                           "            jmod=n - select which module to address jtag commands   "
                           "Mod={0=XBar,1=PM1,2=PM2,3=GPS}\n"
                           "            jmsk=n - bitmask of which modules to include in jtag chain   "
                           "Bits={0=XBar,1=PM1,2=PM2,3=IOM,7=UseExtCable}\n"
                           "            uloada - upload arduino code from local file: also uload/ard\n"
                           "            uloadv - upload virtex code from local file: also uload/pz or uload/mz\n"
                           "            uloadf - upload flash code from local file: also uloadf/pz or uloadf/mz\n"
                           "            uptime - elapse time since last Arduino restart\n"
                           "            uuid - report FPGA ID on this JTAG port: also uuid/pz or uuid/mz \n"
                           "            rev - report hardware and firmware revision\n"
                           "            wdt=on|off|boot|test - enable watchdog timer\n"
                           "         IOC Only:\n"
                           "            power=on|off|onD|onP - turn power on Drives or PCIe only\n"
                           "         GPS Only:\n"
                           "            uloadg - upload and setup GPS code on IOMx site. (ipmqor uloadg - GPS=IOM3) "
                           "with GPSOPTS=(APWR)\n"
                           "            gstatus - report current GPS status on IOMx site\n"
                           "         Xcvr Only:\n"
                           "            freq=rf - sets freq of all tuners in MHz\n"
                           "            freqN=rf - sets freq of tuner N in MHz (N=1|2) \n"
                           "            attn=atn - sets attenuation of all tuners in dB\n"
                           "            attnN=atn - sets attenuation of tuner N in dB (N=1|2) \n"
                           "            ref=0|1|2 - sets the receiver external reference port\n"
                           "            pwr=0|1 - turn tuner power off|on\n"
                           "         uKEB Only:\n"
                           "            reset - reset the FPGA\n"
                           "            sniff - sniff the FPGA PCIe registers\n"
                           "            halt  - halt the FPGA\n"
                           "            dir    - list files on uKEB SD card\n"
                           "            put=fn - upload a local <file> to SD card file <fn>\n"
                           "            get=fn - download to a local <file> the SD card file <fn>\n"
                           "            load=fn - load the SD card file <fn> onto the FPGA\n"
                           "            getregs - list the USB1/2/3 and DP crossbar registers on uKEB\n"
                           "            setreg:a=d - sets a crossbar register at address <a>to <d>\n"
                           "            getreg:a - gets a crossbar register at address <a>\n" +
                           kBlank +
                           "  <devno> = 0|1|2[.#] - zero based index of each device in system (.#=chan optional)\n"
                           "            alias[.#] - assumes a link /dev/qortty-<alias> points to the device "
                           "(mb,ioc,ar,at,ax,...)\n"
                           "            -[.#]     - assumes default device\n" +
                           kBlank +
                           "  <file>  = local filename or flags string\n"
                           "            loop - to run status or dir continually\n";

// The virtual times (microseconds) of the events of a controller's log
// whose text is `what`.
std::vector<uint64_t> event_times(const std::string& log, const std::string& what) {
  std::vector<uint64_t> t;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t sp = line.find(' ');
    if (sp != std::string::npos && line.substr(sp + 1) == what) t.push_back(std::stoull(line.substr(0, sp)));
  }
  return t;
}

TEST_F(Ipmqor, HelpPrintsTheUsageOnStandardOutput) {
  // 54 lines: four of the head, 43 of the commands, a blank, three of devno,
  // a blank, two of file.
  ASSERT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 54);
  for (const char* word : {"help", "--help", "-h"}) {
    Result r = run({word}, "acm0");
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_EQ(r.out, kUsage) << word;
  }
  EXPECT_EQ(received(0), ""); // nothing sent
}

TEST_F(Ipmqor, IllegalDevnoExitsTwoWithTheUsage) {
  for (const char* devno : {"12", "0.5", "3.0", "1.", "a/b", "100"}) {
    Result r = run({"status", devno}, "acm0");
    EXPECT_EQ(r.status, 2) << devno;
    EXPECT_EQ(r.out, "") << devno;
    EXPECT_TRUE(r.err.starts_with("Illegal devno=" + std::string(devno) + " Allowed=[0-11].[1-4]\n" + kFirstLine))
        << r.err;
    EXPECT_EQ(received(0), "") << devno; // nothing sent
  }
}

// A device that does not open ends the run with status 1.
TEST_F(Ipmqor, MissingDeviceExitsOne) {
  Result r = run({"status", "5"}, "acm0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Err opening dev=/dev/ttyACM5 for func=status. Try ipmqor help.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Ipmqor, CommandAndItsReplyUpToEndCmd) {
  Result r = run({"fan=50", "1"}, "acm1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(received(1), std::string("fan=50\0", 7));
  EXPECT_EQ(r.out, "Set fan=50\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Ipmqor, ChannelDigitGoesIntoFreqAndAttn) {
  EXPECT_EQ(run({"freqN=1500", "0.2"}, "acm0").status, 0);
  EXPECT_EQ(received(0), std::string("freq2=1500\0", 11));
  fs::remove(dir / "state.acm0");
  EXPECT_EQ(run({"attnN=7", "0.4"}, "acm0").status, 0);
  EXPECT_EQ(received(0), std::string("attn4=7\0", 8));
}

TEST_F(Ipmqor, DefaultDeviceIsTheMbAliasWhenItExists) {
  // the link's target ends in 3: the alias names ttyACM3's controller
  EXPECT_EQ(run({"status", "-"}, "acm0,acm3=mb").status, 0);
  EXPECT_EQ(received(3), std::string("status\0", 7));
  EXPECT_EQ(received(0), "");
  Result r = run({"status"}, "acm0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(received(0), std::string("status\0", 7));
  EXPECT_EQ(r.out, "Power=on Temp=41C Fan=50% Uptime=12s\n");
  // an alias that is no link
  Result bad = run({"status", "ioc"}, "acm0");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Could not resolve alias=ioc\n");
}

TEST_F(Ipmqor, ContinuationLinePrintsADot) {
  Result r = run({"checkpwr", "0"}, "acm0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Checking supplies.Supplies good\n");
}

TEST_F(Ipmqor, DownloadAsksFor512AndWritesTheBlocks) {
  // the controller's a.dat: 1300 bytes of the alphabet over and over, sent
  // as blocks of 512, 512 and 276, at once or one byte at a time
  std::string want;
  for (int i = 0; i < 1300; ++i) want.push_back(char('a' + i % 26));
  for (const char* sim : {"acm0", "acm0!dribble"}) {
    fs::remove(dir / "state.acm0");
    fs::remove(dir / "local.dat");
    Result r = run({"get=a.dat", "0", "local.dat"}, sim);
    EXPECT_EQ(r.status, 0) << sim << ": " << r.err;
    // the command, its zero, then the block size 512 little-endian
    EXPECT_EQ(received(0), std::string("get=a.dat\0\0\x02\0\0", 14)) << sim;
    EXPECT_EQ(slurp(dir / "local.dat"), want) << sim;
    EXPECT_EQ(r.out, "Start get=a.dat Got a.dat\n done\n") << sim;
  }
}

// The local file of a download changes only when data came and the
// exchange ended well: a refused command, a block length above 512 or a
// file the controller does not have fails with its message and leaves the
// local file as it was (or absent); no temporary file is left beside it. A
// download that replaces a file keeps that file's permissions.
TEST_F(Ipmqor, DownloadReplacesTheLocalFileOnlyWithData) {
  std::string alphabet;
  for (int i = 0; i < 1300; ++i) alphabet.push_back(char('a' + i % 26));
  const std::string old = "old contents of keep.dat\n";
  struct Case {
    const char* sim;
    const char* func;
    bool existed;
    int status;
    const char* message; // on standard error
  } cases[] = {
      {"acm0", "get=a.dat", true, 0, ""},
      {"acm0", "get=a.dat", false, 0, ""},
      {"acm0!nostatus", "get=a.dat", true, 1, "Error getting command status=ERR unknown from cmd: get=a.dat\n"},
      {"acm0!nostatus", "get=a.dat", false, 1, "Error getting command status=ERR unknown from cmd: get=a.dat\n"},
      {"acm0!silent", "get=a.dat", true, 1, "Error getting command status from cmd: get=a.dat\n"},
      {"acm0!block600", "get=a.dat", true, 1, "Error block 1 length=600 above 512\n"},
      {"acm0", "get=nosuch.dat", true, 1, "No data received for get=nosuch.dat - local file keep.dat not written\n"},
      {"acm0", "get=nosuch.dat", false, 1, "No data received for get=nosuch.dat - local file keep.dat not written\n"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.sim) + " " + c.func + (c.existed ? " over keep.dat" : "");
    fs::remove(dir / "keep.dat");
    if (c.existed) {
      std::ofstream(dir / "keep.dat") << old;
      fs::permissions(dir / "keep.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    Result r = run({c.func, "0", "keep.dat"}, c.sim);
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(slurp(dir / "keep.dat"), alphabet) << what;
    } else if (c.existed) {
      EXPECT_EQ(slurp(dir / "keep.dat"), old) << what;
    } else {
      EXPECT_FALSE(fs::exists(dir / "keep.dat")) << what;
    }
    if (c.existed) {
      EXPECT_EQ(fs::status(dir / "keep.dat").permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
          << what;
    }
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".ipmqor"), std::string::npos) << what << ": " << e.path();
  }
  // A local name that is a symbolic link: the file it names gets the data,
  // and the link stays.
  fs::remove(dir / "keep.dat");
  std::ofstream(dir / "real.dat") << old;
  fs::create_symlink("real.dat", dir / "keep.dat");
  Result r = run({"get=a.dat", "0", "keep.dat"}, "acm0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "keep.dat"));
  EXPECT_EQ(slurp(dir / "real.dat"), alphabet);
}

// The read end of a FIFO, opened without waiting for a writer: a download
// into the FIFO finds its reader at once, and what it wrote waits in the
// pipe until the run has ended.
class FifoReader {
public:
  explicit FifoReader(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  bool ok() const { return fd_ >= 0; }
  // What the pipe holds.
  std::string drain() {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    return s;
  }

private:
  int fd_;
};

// A local name that is no regular file is written as it is, never replaced:
// a FIFO (its reader gets the data), a symbolic link to a FIFO (both stay),
// /dev/stdout or a link to it (standard output gets the data alone; the
// start, the reply and " done" go to standard error). A file the
// controller does not have brings the reader nothing and fails without
// " done".
TEST_F(Ipmqor, DownloadIntoAFifoOrAPipeWritesItDirectly) {
  std::string alphabet;
  for (int i = 0; i < 1300; ++i) alphabet.push_back(char('a' + i % 26));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", dir / "to-pipe");
  fs::create_symlink("/dev/stdout", dir / "out.lnk");
  struct Case {
    const char* func;
    const char* local;
    int status;
    std::string read;    // what the FIFO's reader got
    std::string out;     // standard output
    std::string message; // on standard error
  } cases[] = {
      {"get=a.dat", "pipe", 0, alphabet, "Start get=a.dat Got a.dat\n done\n", ""},
      {"get=a.dat", "to-pipe", 0, alphabet, "Start get=a.dat Got a.dat\n done\n", ""},
      {"get=a.dat", "out.lnk", 0, "", alphabet, "Start get=a.dat Got a.dat\n done\n"},
      {"get=a.dat", "/dev/stdout", 0, "", alphabet, "Start get=a.dat Got a.dat\n done\n"},
      {"get=nosuch.dat", "pipe", 1, "", "Start get=nosuch.dat Got nosuch.dat\n",
       "No data received for get=nosuch.dat - local file pipe not written\n"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.func) + " into " + c.local;
    FifoReader reader(dir / "pipe");
    ASSERT_TRUE(reader.ok()) << what;
    Result r = run({c.func, "0", c.local}, "acm0");
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    EXPECT_EQ(r.err, c.message) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(reader.drain(), c.read) << what;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "pipe"))) << what;
    EXPECT_TRUE(fs::is_symlink(dir / "to-pipe")) << what;
    EXPECT_TRUE(fs::is_symlink(dir / "out.lnk")) << what;
  }
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".ipmqor"), std::string::npos) << e.path();
}

// Standard output redirected into a regular file that is also the local
// file: the file gets the data alone, the exchange's text goes to standard
// error.
TEST_F(Ipmqor, DownloadIntoTheFileOfStandardOutput) {
  std::string alphabet;
  for (int i = 0; i < 1300; ++i) alphabet.push_back(char('a' + i % 26));
  const int fd = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const Started c = start({"get=a.dat", "0", "out.txt"}, {.out = fd});
  ::close(fd);
  const Ended e = finish(c);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err, "Start get=a.dat Got a.dat\n done\n");
  EXPECT_EQ(slurp(dir / "out.txt"), alphabet);
}

// A local name that stands for one of the run's descriptors (standard
// output or error, /dev/fd/N, /proc/self/fd/N, a link to one of them or to
// the folder) is written through that descriptor: the file behind it,
// opened for appending or not, keeps what was written before the run and
// gets what is written after it, and stays the same file. The exchange's
// text goes to standard error when the data go to standard output, else
// to standard output. A name of a descriptor the run was not given, or
// one it may only read, is refused before the command goes out.
TEST_F(Ipmqor, DownloadToADescriptorNameWritesThroughIt) {
  std::string alphabet;
  for (int i = 0; i < 1300; ++i) alphabet.push_back(char('a' + i % 26));
  const std::string text = "Start get=a.dat Got a.dat\n done\n";
  fs::create_symlink("/dev/stdout", dir / "out.lnk");
  fs::create_symlink("/proc/self/fd/1", dir / "fd1.lnk");
  fs::create_symlink("/dev/fd", dir / "fds");
  struct Case {
    const char* local;
    int fd; // the descriptor the log is given as: 1, 2 or 3
    bool append;
  } cases[] = {
      {"/dev/stdout", 1, true}, {"/dev/stdout", 1, false},     {"/dev/fd/1", 1, true}, {"/proc/self/fd/1", 1, false},
      {"out.lnk", 1, true},     {"fd1.lnk", 1, false},         {"fds/1", 1, true},     {"/dev/stderr", 2, false},
      {"/dev/fd/3", 3, true},   {"/proc/self/fd/3", 3, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.local) + (c.append ? " appending" : "");
    fs::remove(dir / "state.acm0");
    const int log =
        ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (c.append ? O_APPEND : 0), 0644);
    ASSERT_GE(log, 0) << what;
    ASSERT_EQ(::write(log, "before\n", 7), 7) << what;
    struct stat was {};
    ASSERT_EQ(::fstat(log, &was), 0) << what;
    Start how;
    (c.fd == 1 ? how.out : c.fd == 2 ? how.err : how.fd3) = log;
    const Ended e = finish(start({"get=a.dat", "0", c.local}, how));
    EXPECT_EQ(::write(log, "after\n", 6), 6) << what;
    ::close(log);
    EXPECT_EQ(e.status, 0) << what << ": " << e.err;
    EXPECT_EQ(received(0), std::string("get=a.dat\0\0\x02\0\0", 14)) << what;
    EXPECT_EQ(slurp(dir / "log"), "before\n" + alphabet + "after\n") << what;
    struct stat is {};
    ASSERT_EQ(::stat((dir / "log").c_str(), &is), 0) << what;
    EXPECT_EQ(is.st_ino, was.st_ino) << what;
    if (c.fd == 1) {
      EXPECT_EQ(e.err, text) << what;
    } else {
      EXPECT_EQ(e.out, text) << what;
    }
    if (c.fd == 3) {
      EXPECT_EQ(e.err, "") << what;
    }
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find(".ipmqor"), std::string::npos) << what << ": " << entry.path();
  }
  // Descriptor 200 is not open in the run; its standard input is /dev/null
  // opened for reading.
  for (const char* local : {"/dev/fd/200", "/proc/self/fd/200", "/dev/stdin"}) {
    fs::remove(dir / "state.acm0");
    const Ended e = finish(start({"get=a.dat", "0", local}, {}));
    EXPECT_EQ(e.status, 1) << local;
    EXPECT_EQ(e.err, "Unable to open local file " + std::string(local) + " for get=a.dat: Bad file descriptor\n")
        << local;
    EXPECT_EQ(e.out, "") << local;
    EXPECT_EQ(received(0), "") << local; // nothing sent
  }
}

// A local file that refuses the data fails the download with its reason,
// without " done": a device that takes no write (/dev/full), and a FIFO
// whose reader left after the first block (SIGPIPE ignored, so that the
// write fails instead of ending the run). The FIFO's page has room for the
// first block alone when the run opens it; once that block is in, the
// reader leaves, and the run's next write (waiting or not yet made) is
// refused. The device is tried only where /dev/full is that device
// (character device 1, 7): a run given any other file there would make its
// hidden partial file in /dev or write something else.
TEST_F(Ipmqor, DownloadSaysWhatTheLocalFileRefused) {
  struct stat full_device {};
  if (::stat("/dev/full", &full_device) == 0 && S_ISCHR(full_device.st_mode) && major(full_device.st_rdev) == 1 &&
      minor(full_device.st_rdev) == 7) {
    Result full = run({"get=a.dat", "0", "/dev/full"}, "acm0");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Error writing local file /dev/full: No space left on device\n");
    EXPECT_EQ(full.out, "Start get=a.dat Got a.dat\n");
  } else {
    std::printf("[     NOTE ] /dev/full is not the full device here: its case is left out\n");
  }

  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int reader = ::open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  const int size = ::fcntl(writer, F_SETPIPE_SZ, 4096);
  ASSERT_GE(size, 4096);
  const std::string filler(size_t(size - 512), 'x');
  ASSERT_EQ(::write(writer, filler.data(), filler.size()), ssize_t(filler.size()));
  const int in = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, (dir / "pipe").c_str(), IN_MODIFY), 0);
  const Started c = start({"get=a.dat", "0", "pipe"}, {.ignore_sigpipe = true});
  const bool wrote = await_event(in, [](const std::string&) { return true; });
  // The page is full now (a read would make room for the next block): the
  // reader leaves without reading.
  int held = 0;
  ::ioctl(reader, FIONREAD, &held);
  ::close(reader);
  ::close(writer);
  ::close(in);
  const Ended e = finish(c);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(held, size); // the filler and the first block
  EXPECT_EQ(e.signal, 0);
  EXPECT_EQ(e.status, 1) << e.err;
  EXPECT_EQ(e.err, "Error writing local file pipe: Broken pipe\n");
  EXPECT_EQ(e.out, "Start get=a.dat Got a.dat\n");
}

// A signal that ends a download takes the hidden partial file with it; the
// local file stays as it was. The run is held at its first line, on a
// standard output whose pipe is full, once the partial file exists, and
// gets the signal there, or the pipe's reader leaves (SIGPIPE, as in
// `ipmqor get=a.dat 0 keep.dat | head -c 1`); with a file size limit below
// the file's 1300 bytes the write that passes it ends the run with SIGXFSZ.
// Every signal whose default action ends a program is tried.
TEST_F(Ipmqor, SignalThatEndsADownloadTakesItsPartialFile) {
  const std::string old = "old contents of keep.dat\n";
  enum How { kSent, kReaderLeaves, kSizeLimit };
  struct Case {
    std::string what;
    int sig;
    How how;
  };
  std::vector<Case> cases = {{"reader of standard output leaves", SIGPIPE, kReaderLeaves},
                             {"file size limit 600", SIGXFSZ, kSizeLimit}};
  const std::pair<const char*, int> named[] = {
      {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},   {"SIGXFSZ", SIGXFSZ}, {"SIGPIPE", SIGPIPE},
      {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM},
      {"SIGPROF", SIGPROF}, {"SIGXCPU", SIGXCPU}, {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},   {"SIGSTKFLT", SIGSTKFLT},
      {"SIGSYS", SIGSYS},   {"SIGTRAP", SIGTRAP}, {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},
      {"SIGILL", SIGILL},   {"SIGSEGV", SIGSEGV},
  };
  for (const auto& [name, sig] : named) cases.push_back({name, sig, kSent});
  for (int sig : {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX})
    cases.push_back({"real-time signal " + std::to_string(sig), sig, kSent});
  for (const Case& k : cases) {
    std::ofstream(dir / "keep.dat") << old;
    Ended e;
    if (k.how == kSizeLimit) {
      e = finish(start({"get=a.dat", "0", "keep.dat"}, {.file_limit = 600}));
    } else {
      FullPipe out;
      const int in = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(in, 0) << k.what;
      ASSERT_GE(::inotify_add_watch(in, dir.c_str(), IN_CREATE), 0) << k.what;
      const Started c = start({"get=a.dat", "0", "keep.dat"}, {.out = out.fds[1]});
      const bool made = await_event(in, [](const std::string& name) { return name.starts_with(".ipmqor-get-"); });
      ::close(in);
      EXPECT_TRUE(made) << k.what;
      if (k.how == kSent) {
        ::kill(c.pid, k.sig);
      } else {
        ::close(out.fds[0]); // its only reader
        out.fds[0] = -1;
      }
      e = finish(c);
    }
    EXPECT_EQ(e.signal, k.sig) << k.what << ": " << e.status << " " << e.err;
    EXPECT_EQ(slurp(dir / "keep.dat"), old) << k.what;
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find(".ipmqor"), std::string::npos) << k.what << ": " << entry.path();
  }
}

// A local file that an open for writing refuses is refused before the
// command goes out, and stays as it was: a read-only file (for a user
// other than root, so the run is made as "nobody" when the tests run as
// root) and the running program's own file (busy, for root as well).
TEST_F(Ipmqor, DownloadRefusesALocalFileThatMayNotBeWritten) {
  const std::string old = "old contents\n";
  const fs::perms ro = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  std::ofstream(dir / "ro.dat") << old;
  fs::permissions(dir / "ro.dat", ro);
  // the run as "nobody" writes its controller's log into the folder
  fs::permissions(dir, fs::perms::all);
  std::vector<std::string> args = {"get=a.dat", "0", "ro.dat"};
  std::string program = QUB_IPMQOR;
  if (::geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
    program = "/usr/bin/setpriv";
    if (!fs::exists(program)) GTEST_SKIP() << "no setpriv to run as another user than root";
  }
  Result r = qor::test::run_child(program, args,
                                  {"QORSIM=acm0", "QORROOT=" QUB_BUILD_ROOT "/root",
                                   "QORSIMSTATE=" + (dir / "state").string(), "PATH=/usr/bin:/bin"},
                                  dir.string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Unable to open local file ro.dat for get=a.dat: Permission denied\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(received(0), ""); // nothing sent
  EXPECT_EQ(slurp(dir / "ro.dat"), old);
  EXPECT_EQ(fs::status(dir / "ro.dat").permissions(), ro);

  // A copy of the program downloading into its own file.
  fs::copy_file(QUB_IPMQOR, dir / "ipmqor-copy");
  const auto size = fs::file_size(dir / "ipmqor-copy");
  Result busy = qor::test::run_child((dir / "ipmqor-copy").string(), {"get=a.dat", "0", "ipmqor-copy"},
                                     {"QORSIM=acm0", "QORROOT=" QUB_BUILD_ROOT "/root",
                                      "QORSIMSTATE=" + (dir / "state").string(), "PATH=/usr/bin:/bin"},
                                     dir.string());
  EXPECT_EQ(busy.status, 1) << busy.err;
  EXPECT_EQ(busy.err, "Unable to open local file ipmqor-copy for get=a.dat: Text file busy\n");
  EXPECT_EQ(received(0), "");
  EXPECT_EQ(fs::file_size(dir / "ipmqor-copy"), size);
}

// " done" follows a download only when the local file came whole, and an
// upload only when the exchange ended well: a file the controller does not
// have, a refused command, a transfer cut short or a reply without its end
// print no " done" on standard output.
TEST_F(Ipmqor, TransferSaysDoneOnlyWhenItEndedWell) {
  std::ofstream(dir / "up.txt") << "hello";
  struct Case {
    const char* sim;
    const char* func;
    const char* local;
    int status;
    const char* out;
  } cases[] = {
      {"acm0", "get=a.dat", "local.dat", 0, "Start get=a.dat Got a.dat\n done\n"},
      {"acm0", "get=nosuch.dat", "local.dat", 1, "Start get=nosuch.dat Got nosuch.dat\n"},
      {"acm0!nostatus", "get=a.dat", "local.dat", 1, ""},
      {"acm0!block600", "get=a.dat", "local.dat", 1, "Start get=a.dat "},
      {"acm0!noend", "get=a.dat", "local.dat", 1, "Start get=a.dat Got a.dat\n"},
      {"acm0", "put=b.txt", "up.txt", 0, "Start put=b.txt Put b.txt 5 bytes\n done\n"},
      {"acm0!nostatus", "put=b.txt", "up.txt", 1, ""},
      {"acm0!noend", "put=b.txt", "up.txt", 1, "Start put=b.txt Put b.txt 5 bytes\n"},
  };
  for (const Case& c : cases) {
    Result r = run({c.func, "0", c.local}, c.sim);
    EXPECT_EQ(r.status, c.status) << c.sim << " " << c.func << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.sim << " " << c.func;
  }
}

// A local file with a second hard link: the download replaces the name it
// was given, so the link is split and the other name keeps the old data.
TEST_F(Ipmqor, DownloadOverAHardLinkSplitsIt) {
  std::string alphabet;
  for (int i = 0; i < 1300; ++i) alphabet.push_back(char('a' + i % 26));
  std::ofstream(dir / "one.dat") << "old\n";
  fs::create_hard_link(dir / "one.dat", dir / "two.dat");
  Result r = run({"get=a.dat", "0", "one.dat"}, "acm0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "one.dat"), alphabet);
  EXPECT_EQ(slurp(dir / "two.dat"), "old\n");
  EXPECT_EQ(fs::hard_link_count(dir / "one.dat"), 1u);
}

TEST_F(Ipmqor, UploadSendsBlocksAndAnEmptyOne) {
  std::ofstream(dir / "up.txt") << "hello";
  Result r = run({"put=b.txt", "0", "up.txt"}, "acm0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(received(0), std::string("put=b.txt\0\x05\0\0\0hello\0\0\0\0", 23));
  EXPECT_EQ(r.out, "Start put=b.txt Put b.txt 5 bytes\n done\n");
}

// The controller's SD card: its listing, and a load of a file it has or
// lacks; the reply lines come as the controller sends them.
TEST_F(Ipmqor, SdCardWords) {
  struct Case {
    const char* func;
    const char* out;
  } cases[] = {{"dir", "a.dat 1300\n"}, {"load=a.dat", "Loaded a.dat\n"}, {"load=zz", "No file zz\n"}};
  for (const Case& c : cases) {
    Result r = run({c.func, "0"}, "acm0");
    EXPECT_EQ(r.status, 0) << c.func << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.func;
    EXPECT_EQ(r.err, "") << c.func;
  }
}

// Three runs of the exchange, each on a fresh open, one second apart in
// virtual time (plus the few 10 ms waits of the exchange before it).
TEST_F(Ipmqor, LoopRunsTheExchangeEachTimeOneSecondApart) {
  Result r = run({"status", "0", "loop=3"}, "acm0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(received(0), std::string("status\0status\0status\0", 21));
  const std::string line = "Power=on Temp=41C Fan=50% Uptime=12s\n";
  EXPECT_EQ(r.out, line + line + line);
  const std::vector<uint64_t> t = event_times(slurp(dir / "state.acm0.events"), "command status");
  ASSERT_EQ(t.size(), 3u);
  for (size_t i = 1; i < t.size(); ++i) {
    EXPECT_GE(t[i] - t[i - 1], 1000000u) << i;
    EXPECT_LT(t[i] - t[i - 1], 1100000u) << i;
  }
}

// An alias names the device its link's target ends with: ttyACM10 is 10.
TEST_F(Ipmqor, AliasTakesTheWholeTrailingNumber) {
  Result r = run({"fan=20", "ioc"}, "acm1,acm10=ioc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(received(10), std::string("fan=20\0", 7));
  EXPECT_EQ(received(1), "");
  EXPECT_EQ(r.out, "Set fan=20\n");
  // An alias of other characters is no device.
  for (const char* bad : {"io c", "ioc;x", "../ioc"}) {
    Result b = run({"status", bad}, "acm10=ioc");
    EXPECT_EQ(b.status, 2) << bad;
    EXPECT_TRUE(b.err.starts_with("Illegal devno=" + std::string(bad) + " Allowed=[0-11].[1-4]\n")) << b.err;
  }
}

// Only the five words open the board as a card; a word contained in them
// ("set", "e") is a controller command like any other.
TEST_F(Ipmqor, OnlyTheExactCardWordsOpenTheBoard) {
  for (const char* word : {"set", "e", "tes"}) {
    fs::remove(dir / "state.acm0");
    Result r = run({word, "0"}, "acm0");
    EXPECT_EQ(r.status, 0) << word << ": " << r.err;
    EXPECT_EQ(received(0), std::string(word) + std::string(1, '\0')) << word;
    EXPECT_EQ(r.out, "Set " + std::string(word) + "\n") << word;
  }
}

// The identification opens the board through the library with the
// controller version the command names (the open says its string on
// standard error when the flags ask for VERBOSE), then reads the two
// identification keys.
TEST_F(Ipmqor, IdentificationOpensWithTheControllerVersion) {
  struct Case {
    const char* func;
    const char* ucver;
  } cases[] = {{"uuid/pz", "0X91"}, {"uuid/oz", "0X8A"}, {"uuid", "0X81"}, {"uuid/mz", "0X81"}};
  for (const Case& c : cases) {
    Result r = run({c.func, "0", "verbose"}, "acm0");
    EXPECT_NE(r.err.find("Open: QORUIC,DEVNO=0,VERBOSE,UCVER=" + std::string(c.ucver) + ",IOM=NONE,NOLOG,MUXCLK=N,"),
              std::string::npos)
        << c.func << ": " << r.err;
    // No card behind this controller: the read gets the card's no-answer
    // word, a failed read.
    EXPECT_NE(r.out.find("Module ID=ffff9999"), std::string::npos) << c.func << ": " << r.out;
    EXPECT_NE(r.err.find("Error reading Module ID: no card answered on this JTAG port\n"), std::string::npos)
        << c.func << ": " << r.err;
    EXPECT_EQ(r.status, 1) << c.func << ": " << r.err;
  }
}

// The FPGA loads open the board the same way, VERBOSE in place of the file
// text (the file is the load's).
TEST_F(Ipmqor, LoadsOpenWithTheControllerVersion) {
  struct Case {
    const char* func;
    const char* ucver;
  } cases[] = {{"uloadv/pz", "0X91"}, {"uload/oz", "0X8A"}, {"uloadf", "0X81"}, {"uloadf/pz", "0X91"}};
  for (const Case& c : cases) {
    Result r = run({c.func, "0", "nosuch"}, "acm0");
    EXPECT_EQ(r.status, 1) << c.func;
    EXPECT_NE(r.err.find("Open: QORUIC,DEVNO=0,VERBOSE,UCVER=" + std::string(c.ucver) + ",IOM=NONE,NOLOG,MUXCLK=N,"),
              std::string::npos)
        << c.func << ": " << r.err;
    EXPECT_NE((r.out + r.err).find("nosuch"), std::string::npos) << c.func; // the load's file
  }
}

// The five card words open the board as a card through the controller's
// line (binary JTAG frames, no text command) with the file text as flags;
// a controller without a card behind it leaves them unanswered, so the
// open fails.
TEST_F(Ipmqor, CardWordsOpenTheBoardOverTheLine) {
  for (const char* word : {"reset", "halt", "sniff", "test", "tap"}) {
    fs::remove(dir / "state.acm0");
    Result r = run({word, "0", "ucprobe"}, "acm0");
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_NE(r.err.find("Error opening USB QUB device=QORUIC,DEVNO=0,ucprobe,IOM=NONE,NOLOG,MUXCLK=N, - aborted\n"),
              std::string::npos)
        << word << ": " << r.err;
    EXPECT_TRUE(received(0).starts_with("\x78\x56\x34\x12")) << word; // a frame's sync word
  }
}

// The request frames of a controller's received bytes: each a type and its
// words (five for a card command, three for the others); the data phases
// of block frames and the text commands between frames are skipped.
struct Frame {
  uint32_t type;
  std::vector<uint32_t> w;
};

std::vector<Frame> frames_of(const std::string& log) {
  auto word = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(log[at + size_t(i)]);
    return v;
  };
  std::vector<Frame> out;
  for (size_t at = 0; at + 8 <= log.size();) {
    if (word(at) != 0x12345678u) {
      ++at;
      continue;
    }
    Frame f;
    f.type = word(at + 4);
    const size_t n = f.type == 3 ? 5 : 3;
    if (at + 8 + 4 * n > log.size()) break;
    for (size_t i = 0; i < n; ++i) f.w.push_back(word(at + 8 + 4 * i));
    out.push_back(f);
    at += 8 + 4 * n;
  }
  return out;
}

// The values written to a bridge register (register-write frames), in order.
std::vector<uint32_t> register_writes(const std::vector<Frame>& frames, uint32_t off) {
  std::vector<uint32_t> v;
  for (const Frame& f : frames)
    if (f.type == 2 && f.w[0] == off) v.push_back(f.w[1]);
  return v;
}

// Whether a card command of function fn with address addr and data data
// went over the link, and the position of its first frame.
long card_command_at(const std::vector<Frame>& frames, uint32_t fn, uint32_t addr, uint32_t data) {
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].type == 3 && frames[i].w[0] == fn && frames[i].w[1] == addr && frames[i].w[2] == data) return long(i);
  return -1;
}

constexpr uint32_t kMcsr = 0x48;

// A card behind the controller ("acm0:QUB6"): the five card words open it
// through the controller's line, the card telling its type, and run on it.
TEST_F(Ipmqor, CardWordsRunOnTheCardBehindTheController) {
  // reset: the card is stopped (MCSR 15), its controller started (card
  // command 0 with address 3) and let run (MCSR 0).
  Result reset = run({"reset", "0"}, "acm0:QUB6");
  EXPECT_EQ(reset.status, 0) << reset.out << reset.err;
  EXPECT_EQ(reset.err, "");
  std::vector<Frame> f = frames_of(received(0));
  std::vector<uint32_t> mcsr = register_writes(f, kMcsr);
  ASSERT_FALSE(mcsr.empty());
  EXPECT_NE(std::find(mcsr.begin(), mcsr.end(), 15u), mcsr.end());
  EXPECT_EQ(mcsr.back(), 0u);
  EXPECT_GE(card_command_at(f, 0, 3, 0), 0);

  // halt: the card held stopped, MCSR 15 its last word, nothing started.
  fs::remove(dir / "state.acm0");
  Result halt = run({"halt", "0"}, "acm0:QUB6");
  EXPECT_EQ(halt.status, 0) << halt.out << halt.err;
  EXPECT_EQ(halt.err, "");
  f = frames_of(received(0));
  mcsr = register_writes(f, kMcsr);
  ASSERT_FALSE(mcsr.empty());
  EXPECT_EQ(mcsr.back(), 15u);
  EXPECT_EQ(std::find(mcsr.begin(), mcsr.end(), 0u), mcsr.end());
  EXPECT_LT(card_command_at(f, 0, 3, 0), 0);

  // sniff: the card's own registers, its name among them.
  fs::remove(dir / "state.acm0");
  Result sniff = run({"sniff", "0"}, "acm0:QUB6");
  EXPECT_EQ(sniff.status, 0) << sniff.err;
  EXPECT_NE(sniff.out.find("CARD Type=QUB6 PciRev=0 "), std::string::npos) << sniff.out;

  // test: test 0 boots the card first, then runs its checks.
  fs::remove(dir / "state.acm0");
  Result test = run({"test", "0"}, "acm0:QUB6");
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  EXPECT_EQ(test.err, "");
  EXPECT_GE(card_command_at(frames_of(received(0)), 0, 3, 0), 0);

  // tap: the trace capture started (card command 7, address 3, data 1) and
  // stopped (data 0) around the pause the flags give.
  fs::remove(dir / "state.acm0");
  Result tap = run({"tap", "0", "pause=1"}, "acm0:QUB6");
  EXPECT_EQ(tap.status, 0) << tap.err;
  EXPECT_NE(tap.out.find("Starting UKEB test len=1 flags="), std::string::npos) << tap.out;
  EXPECT_TRUE(tap.out.ends_with("Ending UKEB test\n")) << tap.out;
  f = frames_of(received(0));
  const long start = card_command_at(f, 7, 3, 1), stop = card_command_at(f, 7, 3, 0);
  EXPECT_GE(start, 0);
  EXPECT_GT(stop, start);
}

// Without QORSIMSTATE the simulated controllers keep no log: a run leaves
// its folder as it was (no file named after the controller's number).
TEST_F(Ipmqor, ControllerWithoutAStateFileWritesNoLog) {
  for (const char* sim : {"acm0", "acm0:QUB9"}) {
    Result r = qor::test::run_child(QUB_IPMQOR, {"status", "0"},
                                    {std::string("QORSIM=") + sim, "QORROOT=" QUB_BUILD_ROOT "/root", "PATH=/usr/bin:/bin"},
                                    dir.string());
    EXPECT_EQ(r.status, 0) << sim << ": " << r.err;
    EXPECT_EQ(r.out, "Power=on Temp=41C Fan=50% Uptime=12s\n") << sim;
    EXPECT_TRUE(fs::is_empty(dir)) << sim << ": " << fs::directory_iterator(dir)->path();
  }
}

// Text commands keep to the text protocol on a line that carries frames.
TEST_F(Ipmqor, TextCommandsStillAnsweredWithACardBehind) {
  Result r = run({"status", "0"}, "acm0:QUB6");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Power=on Temp=41C Fan=50% Uptime=12s\n");
  EXPECT_EQ(received(0), std::string("status\0", 7));
}

// The identification reads IDCODE and USERCODE of the FPGA port 0 reaches:
// the card's main FPGA, an Intel-family part of IDCODE 0x034310DD on a
// type-9 card (the version 0x91 names such a board), a Xilinx part of
// IDCODE 0x03651093 on others; its USERCODE is 0x5A700000 plus 16 times
// the card type plus the revision.
TEST_F(Ipmqor, IdentificationPrintsTheCardFpgaCodes) {
  struct Case {
    const char* func;
    const char* sim;
    uint32_t id, uid;
  } cases[] = {
      {"uuid/pz", "acm0:QUB9", 0x034310DDu, 0x5A700000u + 16 * 9 + 0},
      {"uuid/pz", "acm0:QUB9.3", 0x034310DDu, 0x5A700000u + 16 * 9 + 3},
      {"uuid", "acm0:QUB8.2", 0x03651093u, 0x5A700000u + 16 * 8 + 2},
  };
  for (const Case& c : cases) {
    Result r = run({c.func, "0"}, c.sim);
    EXPECT_EQ(r.status, 0) << c.sim << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.sim;
    char want[64];
    std::snprintf(want, sizeof want, "Module ID=%08x UID=%08x\n", c.id, c.uid);
    EXPECT_EQ(r.out, want) << c.sim;
  }
  // A board of version 0x81 reaches no FPGA at the type-9 card's chain:
  // nothing answers (all ones), a failed read.
  Result none = run({"uuid", "0"}, "acm0:QUB9");
  EXPECT_EQ(none.out, "Module ID=ffffffff UID=ffffffff\n");
  EXPECT_EQ(none.err, "Error reading Module ID=ffffffff: no FPGA answered on this JTAG port\n");
  EXPECT_EQ(none.status, 1);
}

// The boot-flash update of the type-9 card behind a controller of version
// 0x91: uloadf/pz loads the flash image through qub_loadfile, which maps
// the FPGA's port 0 to port 1, where the card's FPGA answers with its
// device manager and flash. The image (2 MiB, padded with 0xFF as the
// loader would) differs from the blank flash in its first 4 KiB and in the
// 4 KiB at 0x60000, the first body bytes of a 0x60000-byte boot part: each
// of the four boot copies (0x000000, 0x080000, 0x100000, 0x180000) changes
// one sector, and the body at 0x200000 one; the image ends at
// 0x200000 + 0x200000 - 0x60000 = 0x3A0000.
TEST_F(Ipmqor, FlashUpdateOfTheUsbCardRunsToTheEnd) {
  const fs::path root = fs::temp_directory_path() / ("qubagxroot_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "dat");
  std::vector<uint8_t> rbf(0x200000, 0xFF);
  for (size_t i = 0; i < 0x1000; ++i) {
    rbf[i] = uint8_t(i * 7 + 1);
    rbf[0x60000 + i] = uint8_t(i * 5 + 3);
  }
  const std::vector<uint8_t> file = fwimage::prm(rbf);
  std::ofstream(root / "dat" / "agx.prm", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  Result r = qor::test::run_child(QUB_IPMQOR, {"uloadf/pz", "0", "agx"},
                                  {"QORSIM=acm0:QUB9", "QORROOT=" + root.string(), "PATH=/usr/bin:/bin"}, dir.string());
  fs::remove_all(root);
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
  for (const char* line : {
           "FLASH MAP: QUB9 mapping selected for IDCODE 0x034310DD; mapped image ends at 0x003A0000\n",
           "FLASH PLAN: 5/256 changed 64 KiB regions; 5 changed 4 KiB sectors; erase=0 program=5 "
           "(program-without-erase=5)\n",
           "FLASH FAST: controller bulk SDM capability confirmed (0x53444D31)\n",
           "FLASH UPDATE: sector-level SHA verification passed for 5 changed sectors (already matched on recheck: 0)\n",
           "FLASH FULL SHA512: PASS, all 256 regions / 16777216 bytes match the input RBF flash layout\n",
           "FLASH UPDATE: PASS, complete 16 MiB image verified",
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out.substr(0, 4000);
  EXPECT_EQ(r.out.find("Unexpected Agilex IDCODE"), std::string::npos) << r.out.substr(0, 2000);
}

// The GPS commands by site: 3 (the default) is the controller's own GPS
// with the additions, after the "jmod=3" exchange; 9 the controller
// without them; 4-8 module site (site - 3) of card 1, 0-2 that site of
// card 0.
TEST_F(Ipmqor, GpsCommandsBySite) {
  // Nothing answers the frames: the controller's GPS does not respond.
  Result own = run({"gstatus", "0"}, "acm0");
  EXPECT_EQ(own.status, 1);
  EXPECT_TRUE(received(0).starts_with(std::string("jmod=3\0", 7))) << received(0);
  EXPECT_NE(own.out.find("GPS device on port=9 not responding. Aborting operation.\n"), std::string::npos) << own.out;
  // and no report follows: nothing was read
  EXPECT_EQ(own.out.find("GPS NoS="), std::string::npos) << own.out;

  fs::remove(dir / "state.acm0");
  Result nine = run({"ustatg", "0", "GPS=IOM9"}, "acm0");
  EXPECT_EQ(nine.status, 1);
  EXPECT_NE(nine.err.find("Error opening USB QUB device=QORUIC,DEVNO=0,GPS=IOM9,GPSOPTS=(APWR),IOM=NONE,NOLOG,"
                          "MUXCLK=N, - aborted\n"),
            std::string::npos)
      << nine.err;
  EXPECT_FALSE(received(0).starts_with("jmod=3"));

  // Only card 1 exists: sites 4 and 5 reach its two GPS modules.
  for (const char* site : {"GPS=IOM4", "gps=iom5"}) {
    Result r = run({"udumpg", "0", site}, "1:QUB5/GPS/GPS");
    EXPECT_EQ(r.status, 0) << site << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("GPS NoS=9 DoP=1 Stage=3 ")) << site << ": " << r.out;
  }
  Result card0 = run({"gstatus", "0", "GPS=IOM2"}, "1:QUB5/GPS/GPS");
  EXPECT_EQ(card0.status, 1);
  EXPECT_NE(card0.err.find("Error opening USB QUB device=ZORODO,DEVNO=0,IOM2=GPS,GPS=IOM2,GPSOPTS=(APWR),IOM=NONE,"
                           "NOLOG,MUXCLK=N, - aborted\n"),
            std::string::npos)
      << card0.err;
}

// The GPS report follows the simulated wall clock: started on a whole
// second it reads the words at once; started 490 ms into a second, the
// module is in its 20 ms update (state 1 from 500 ms to 520 ms) through
// all eight looks 1 ms apart, and the report gives up.
TEST_F(Ipmqor, GpsReportFollowsTheSimulatedWallClock) {
  Result whole = run({"udumpg", "0", "GPS=IOM4"}, "1:QUB5/GPS/GPS");
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_TRUE(whole.out.starts_with("GPS NoS=9 DoP=1 Stage=3 ")) << whole.out;
  std::vector<std::string> env = {"QORSIM=1:QUB5/GPS/GPS", "QORROOT=" QUB_BUILD_ROOT "/root",
                                  "QORSIMWALL=2366841600.49", "PATH=/usr/bin:/bin"};
  Result inside = qor::test::run_child(QUB_IPMQOR, {"udumpg", "0", "GPS=IOM4"}, env, dir.string());
  EXPECT_NE(inside.out.find("GPS device on port=1 not responding. Aborting operation.\n"), std::string::npos)
      << inside.out;
}

// The controller's own GPS module (port 9) on the board behind it: site 3
// (the default) after the "jmod=3" exchange, site 9 without it. uloadg
// reads the module's revision and writes the system register: the base
// 0x41C00, bit 1 for the APWR option the command adds, the revision in the
// top byte.
TEST_F(Ipmqor, ControllerGpsOnTheBoardBehindIt) {
  struct Case {
    std::vector<std::string> args;
    const char* sim;
    bool jmod;
    std::string out;
  } cases[] = {
      {{"uloadg", "0"}, "acm0:QUB9!gps", true, "GPS setup on port=9 sysreg=02041c02 rb=02041c02\n"},
      {{"uloadg", "0", "GPS=IOM3"}, "acm0:QUB9!gps.1", true, "GPS setup on port=9 sysreg=01041c02 rb=01041c02\n"},
      {{"uloadg", "0", "GPS=IOM9"}, "acm0:QUB9!gps", false, "GPS setup on port=9 sysreg=02041c02 rb=02041c02\n"},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "state.acm0");
    Result r = run(c.args, c.sim);
    EXPECT_EQ(r.status, 0) << c.sim << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.sim;
    EXPECT_EQ(r.err, "") << c.sim;
    EXPECT_EQ(received(0).starts_with(std::string("jmod=3\0", 7)), c.jmod) << c.sim;
    EXPECT_FALSE(frames_of(received(0)).empty()) << c.sim;
  }
  // Its report: the model's satellites, dilution and stage.
  for (const char* flags : {"none", "GPS=IOM9"}) {
    Result r = run({"gstatus", "0", flags}, "acm0:QUB9!gps");
    EXPECT_EQ(r.status, 0) << flags << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("GPS NoS=9 DoP=1 Stage=3 ")) << flags << ": " << r.out;
  }
  // The controller's GPS needs a board behind it: the description is
  // refused, so no controller answers (site 9 fails at the open, where the
  // default site would wait out every command's time-out first).
  Result bad = run({"gstatus", "0", "GPS=IOM9"}, "acm0!gps");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("QORSIM=acm0!gps is not a list of simulated cards - no cards simulated\n"), std::string::npos)
      << bad.out;
}

// uloadg on a controller with no card behind it: the first read (the GPS
// module's user code) gets no answer, and the run ends there with that
// read's status line, one line saying why, and status 1, nothing loaded or
// set up (before, it went on through the image loads and the set-up: 441
// status lines and a minute of time-outs). At the default site, also
// named, after the "jmod=3" exchange (site 9 fails earlier, at the open).
TEST_F(Ipmqor, GpsLoadWithoutACardEndsAtTheFirstFailedRead) {
  for (const char* flags : {"none", "GPS=IOM3"}) {
    fs::remove(dir / "state.acm0");
    Result r = run({"uloadg", "0", flags}, "acm0");
    EXPECT_EQ(r.status, 1) << flags;
    EXPECT_EQ(r.out, "Reading n=0 status=00000000 from ext JTAG device. Type=0x14, size=0\n") << flags;
    EXPECT_EQ(r.err, "Error reading GPS revision: no card answered on this JTAG port\n") << flags;
  }
}

// The GPS report (gstatus, ustatg, udumpg) on a controller with no card
// behind it: the first card command gets no answer from the link, and the
// run ends there with that command's status line, the report's one line
// saying the module does not respond, and status 1. Before, the command's
// wait read the card's registers over the link 400 times, a status line
// each, dumped the bridge registers of a card that is not there ("CARD
// Type=QUB2") and the report's eight looks followed (415 status lines).
TEST_F(Ipmqor, GpsReportWithoutACardEndsAtTheFirstFailedRead) {
  for (const char* func : {"gstatus", "ustatg", "udumpg"}) {
    for (const char* flags : {"none", "GPS=IOM3"}) {
      fs::remove(dir / "state.acm0");
      Result r = run({func, "0", flags}, "acm0");
      EXPECT_EQ(r.status, 1) << func << " " << flags;
      EXPECT_EQ(r.out,
                "Reading n=0 status=00000000 from ext JTAG device. Type=0x3, size=0\n"
                "GPS device on port=9 not responding. Aborting operation.\n")
          << func << " " << flags;
      EXPECT_EQ(r.err, "") << func << " " << flags;
    }
  }
}

// A GPS command, an identification and a load for a device number at which
// no controller is (only controller 1 here): the open of the controller,
// whose USB JTAG link did not open, fails the run with the open's message
// and status 1, nothing read. Before, the open went on without its link and
// every access went to the driver node ("PERROR: Invalid argument" 415
// times for uloadg).
TEST_F(Ipmqor, NoControllerAtTheDeviceNumberFailsTheOpen) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
  } cases[] = {
      {{"uloadg", "0"}, "QORUIC,DEVNO=0,none,GPSOPTS=(APWR),NOLOCK,NOSIG=0x83,IOM3=GPS,IOM=NONE,NOLOG,MUXCLK=N,"},
      {{"gstatus", "0"}, "QORUIC,DEVNO=0,none,GPSOPTS=(APWR),NOLOCK,NOSIG=0x83,IOM3=GPS,IOM=NONE,NOLOG,MUXCLK=N,"},
      {{"uuid", "0"}, "QORUIC,DEVNO=0,none,UCVER=0x81,IOM=NONE,NOLOG,MUXCLK=N,"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args, "acm1=mb");
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, "Error opening USB QUB device=" + c.config + " - aborted\n") << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

// uloadg on a card's module site: the module's revision read from it is
// stored as the site's revision before the set-up, which writes it into the
// top byte of the system register (with the APWR option the command adds).
TEST_F(Ipmqor, GpsLoadStoresTheRevisionBeforeTheSetUp) {
  struct Case {
    const char* sim;
    const char* reg;
  } cases[] = {{"0:QUB5/GPS.2", "02041c02"}, {"0:QUB5/GPS.1", "01041c02"}};
  for (const Case& c : cases) {
    Result r = run({"uloadg", "0", "GPS=IOM1"}, c.sim);
    EXPECT_EQ(r.status, 0) << c.sim << ": " << r.err;
    EXPECT_NE(r.out.find("GPS setup on port=1 sysreg=" + std::string(c.reg) + " rb=" + c.reg + "\n"), std::string::npos)
        << c.sim << ": " << r.out;
  }
  // No card at the device number: the open's failure ends the run.
  Result none = run({"uloadg", "0", "GPS=IOM1"}, "1:QUB5/GPS");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Error opening USB QUB device=ZORODO,DEVNO=0,IOM1=GPS,GPS=IOM1,GPSOPTS=(APWR),IOM=NONE,"
                          "NOLOG,MUXCLK=N, - aborted\n"),
            std::string::npos)
      << none.err;
}

struct Fault {
  const char* item;
  std::vector<std::string> args;
  const char* message;
};

TEST_F(Ipmqor, ControllerFaultsEndWithTheirMessageAndStatusOne) {
  const Fault faults[] = {
      {"acm0!silent", {"status", "0"}, "Error getting command status from cmd: status\n"},
      {"acm0!nostatus", {"status", "0"}, "Error getting command status=ERR unknown from cmd: status\n"},
      {"acm0!noend", {"status", "0"}, "Controller silent for 10 s - no endCMD\n"},
      {"acm0!block600", {"get=a.dat", "0", "l.dat"}, "Error block 1 length=600 above 512\n"},
  };
  for (const Fault& f : faults) {
    Result r = run(f.args, f.item);
    EXPECT_EQ(r.status, 1) << f.item;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << f.item << ": " << r.err;
  }
}

// Output left on the line from before is read and counted first.
TEST_F(Ipmqor, StaleOutputIsPurged) {
  Result r = run({"status", "0"}, "acm0!stale");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Purging 16 bytes of old data\n");
  EXPECT_EQ(r.out, "Power=on Temp=41C Fan=50% Uptime=12s\n");
}

TEST_F(Ipmqor, DribbledReplyReadsTheSame) {
  Result r = run({"fan=50", "0"}, "acm0!dribble");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Set fan=50\n");
}

TEST_F(Ipmqor, ControllerReloadRunsTheUploaderWithoutAShell) {
  std::ofstream(dir / "a;b c.bin") << "fw";
  std::ofstream(dir / "x.bin.txt") << "fw";
  Result user = run({"uloada", "0", "a;b c.bin"}, "acm0");
  EXPECT_EQ(user.status, 1);
  EXPECT_EQ(user.err, "Arduino reload function must be run as root\n");

  EXPECT_EQ(slurp(dir / "state.acm0.events"), ""); // the line untouched

  Result r = run({"uloada", "0", "a;b c.bin"}, "acm0", {"QORSIMROOT=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = fs::canonical(dir / "a;b c.bin").string();
  // The boot loader asked for (DTR dropped at 1200 baud), then 5 s.
  EXPECT_TRUE(r.out.starts_with("Reboot Arduino port=/dev/ttyACM0 file=" + file +
                                "\nWaiting 5 sec for /dev/ttyACM to rediscover ..\n"))
      << r.out;
  // The uploader runs 5 s after the boot-loader request, in virtual time.
  const std::string programs = slurp(dir / "state.programs");
  ASSERT_TRUE(programs.starts_with("at=")) << programs;
  const size_t eol = programs.find('\n');
  EXPECT_EQ(programs.substr(eol + 1),
            "/usr/bin/bossac\n-i\n-d\n--port=/dev/ttyACM0\n-U\ntrue\n-i\n-e\n-w\n-v\n" + file + "\n-R\n\n");
  const uint64_t ran = std::stoull(programs.substr(3, eol - 3));
  const std::vector<uint64_t> boot = event_times(slurp(dir / "state.acm0.events"), "boot loader");
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_GE(ran - boot[0], 5000000u);
  EXPECT_LT(ran - boot[0], 5100000u);
  EXPECT_NE(r.out.find("Exec: /usr/bin/bossac -i -d --port=/dev/ttyACM0 -U true -i -e -w -v " + file + " -R\n"),
            std::string::npos);

  Result txt = run({"uloada", "0", "x.bin.txt"}, "acm0", {"QORSIMROOT=1"});
  EXPECT_EQ(txt.status, 1);
  EXPECT_EQ(txt.err, "Arduino executable x.bin.txt should end in .bin\n");

  Result failing = run({"uload/ard", "0", "a;b c.bin"}, "acm0", {"QORSIMROOT=1", "QORSIMPROGRAM=3"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.err.find("Arduino load failed status=3\n"), std::string::npos) << failing.err;

  // A name with a leading '-' goes as an absolute path, never an option.
  fs::remove(dir / "state.programs");
  std::ofstream(dir / "-R.bin") << "fw";
  Result dash = run({"uloada", "0", "-R.bin"}, "acm0", {"QORSIMROOT=1"});
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_NE(slurp(dir / "state.programs").find("\n-v\n" + fs::canonical(dir / "-R.bin").string() + "\n-R\n"),
            std::string::npos)
      << slurp(dir / "state.programs");
  // A file that is missing or no regular file is refused before anything
  // is touched.
  for (const char* bad : {"missing.bin", "."}) {
    Result r2 = run({"uloada", "0", bad}, "acm0", {"QORSIMROOT=1"});
    EXPECT_EQ(r2.status, 1) << bad;
  }
  fs::create_directory(dir / "d.bin");
  Result folder = run({"uloada", "0", "d.bin"}, "acm0", {"QORSIMROOT=1"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Unable to open d.bin for Arduino load\n");
}

} // namespace
