// ipmqor run as a child process against simulated board controllers on
// pseudo-terminals (QORSIM "acm" items), checking both streams, the exit
// status and what each controller received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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
  // environment settings.
  Result run(const std::vector<std::string>& args, const std::string& qorsim,
             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"QORSIM=" + qorsim, "QORROOT=" QUB_BUILD_ROOT "/root",
                                    "QORSIMSTATE=" + (dir / "state").string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> argv = {QUB_IPMQOR};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    Result r;
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) == 0) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  // What controller n received.
  std::string received(int n) { return slurp(dir / ("state.acm" + std::to_string(n))); }

  fs::path dir;
};

const std::string kFirstLine = " IPMQOR - Integrated Platform Management for devQORs.\n";
const std::string kBlank = "            \n";

TEST_F(Ipmqor, HelpPrintsTheUsageOnStandardOutput) {
  for (const char* word : {"help", "--help", "-h"}) {
    Result r = run({word}, "acm0");
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.err, "") << word;
    // 54 lines: four of the head, 43 of the commands, a blank, three of
    // devno, a blank, two of file; the blank lines are twelve spaces.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 54) << word;
    EXPECT_EQ(r.out.substr(0, kFirstLine.size() + kBlank.size()), kFirstLine + kBlank);
    EXPECT_NE(r.out.find("\n            jmsk=n - bitmask of which modules to include in jtag chain   "
                         "Bits={0=XBar,1=PM1,2=PM2,3=IOM,7=UseExtCable}\n"),
              std::string::npos);
    EXPECT_TRUE(r.out.ends_with(kBlank + "  <file>  = local filename or flags string\n"
                                         "            loop - to run status or dir continually\n"));
  }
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
  Result r = run({"get=a.dat", "0", "local.dat"}, "acm0");
  EXPECT_EQ(r.status, 0) << r.err;
  // the command, its zero, then the block size 512 little-endian
  EXPECT_EQ(received(0), std::string("get=a.dat\0\0\x02\0\0", 14));
  // the controller's a.dat: 1300 bytes of the alphabet over and over, sent
  // as blocks of 512, 512 and 276
  std::string want;
  for (int i = 0; i < 1300; ++i) want.push_back(char('a' + i % 26));
  EXPECT_EQ(slurp(dir / "local.dat"), want);
  EXPECT_EQ(r.out, "Start get=a.dat Got a.dat\n done\n");
}

TEST_F(Ipmqor, UploadSendsBlocksAndAnEmptyOne) {
  std::ofstream(dir / "up.txt") << "hello";
  Result r = run({"put=b.txt", "0", "up.txt"}, "acm0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(received(0), std::string("put=b.txt\0\x05\0\0\0hello\0\0\0\0", 23));
  EXPECT_EQ(r.out, "Start put=b.txt Put b.txt 5 bytes\n done\n");
}

TEST_F(Ipmqor, LoopRunsTheExchangeEachTime) {
  Result r = run({"status", "0", "loop=3"}, "acm0");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(received(0), std::string("status\0status\0status\0", 21));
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

  Result r = run({"uloada", "0", "a;b c.bin"}, "acm0", {"QORSIMROOT=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = fs::canonical(dir / "a;b c.bin").string();
  EXPECT_EQ(slurp(dir / "state.programs"),
            "/usr/bin/bossac\n-i\n-d\n--port=/dev/ttyACM0\n-U\ntrue\n-i\n-e\n-w\n-v\n" + file + "\n-R\n\n");
  EXPECT_NE(r.out.find("Exec: /usr/bin/bossac -i -d --port=/dev/ttyACM0 -U true -i -e -w -v " + file + " -R\n"),
            std::string::npos);

  Result txt = run({"uloada", "0", "x.bin.txt"}, "acm0", {"QORSIMROOT=1"});
  EXPECT_EQ(txt.status, 1);
  EXPECT_EQ(txt.err, "Arduino executable x.bin.txt should end in .bin\n");

  Result failing = run({"uload/ard", "0", "a;b c.bin"}, "acm0", {"QORSIMROOT=1", "QORSIMPROGRAM=3"});
  EXPECT_EQ(failing.status, 1);
}

} // namespace
