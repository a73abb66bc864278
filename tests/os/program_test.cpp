// Host programs run by the system backend: the argument vector reaches the
// program as it stands (no shell), no descriptor is inherited, a program
// that never ends is killed at the bound; the simulated platform runs
// nothing and answers as the test chose.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "os/backend.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

// What the probe wrote.
std::string probe_output(const std::string& path) {
  std::ifstream f(path);
  return {std::istreambuf_iterator<char>(f), {}};
}

struct TempFile {
  TempFile() : path((std::filesystem::temp_directory_path() / ("qubprog" + std::to_string(::getpid()))).string()) {
    std::filesystem::remove(path);
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

TEST(HostProgram, ArgumentsReachTheProgramAsTheyStand) {
  TempFile out;
  // A descriptor of this process without close-on-exec: not inherited.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::string odd = "a; touch /tmp/x 'q' \"d\" $(id) `id` | >";
  const int status = qor::os::system_backend().run_program({QUB_ARGV_PROBE, out.path, odd, "", "two words"}, 10000000);
  ::close(fd);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(probe_output(out.path), odd + "\n\ntwo words\n");
}

TEST(HostProgram, PublicCallRunsThroughTheBackend) {
  TempFile out;
  const char* argv[] = {QUB_ARGV_PROBE, out.path.c_str(), "x y", nullptr};
  EXPECT_EQ(qub_run_program(argv, 10000), 7);
  EXPECT_EQ(probe_output(out.path), "x y\n");
}

TEST(HostProgram, NeverEndingProgramIsKilledAtTheBound) {
  TempFile out;
  EXPECT_EQ(qor::os::system_backend().run_program({QUB_ARGV_PROBE, out.path, "hang"}, 50000), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

// A program starts with no signal blocked and SIGPIPE at its default,
// whatever the calling thread blocks or the process ignores (a runner
// blocks the signals its own thread waits for and ignores SIGPIPE).
TEST(HostProgram, SignalsReachTheProgramAsAlone) {
  sigset_t usr1, was;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &was), 0);
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  auto& be = qor::os::system_backend();
  const int blocked = be.run_program({"/bin/grep", "-q", "^SigBlk:[[:space:]]*0*$", "/proc/self/status"}, 10000000);
  errno = 0;
  const int piped = be.run_program({"/bin/sh", "-c", "kill -PIPE $$; exit 3"}, 10000000);
  const int piped_errno = errno;
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  EXPECT_EQ(blocked, 0) << "the program started with signals blocked";
  EXPECT_EQ(piped, -1) << "the program started with SIGPIPE ignored";
  EXPECT_EQ(piped_errno, EINTR);
}

TEST(HostProgram, RefusedVectors) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"empty", {}},
      {"relative: no search", {"chronyc", "settime", "00:00:00"}},
      {"an argument with a NUL", {QUB_ARGV_PROBE, std::string("a\0b", 3)}},
  };
  for (const Case& k : cases) {
    errno = 0;
    EXPECT_EQ(qor::os::system_backend().run_program(k.argv, 1000000), -1) << k.what;
    EXPECT_EQ(errno, EINVAL) << k.what;
  }
  EXPECT_EQ(qor::os::system_backend().run_program({"/nonexistent/program"}, 1000000), -1);
  EXPECT_EQ(qub_run_program(nullptr, 10), -1);
}

TEST(HostProgram, SimulationRecordsAndRunsNothing) {
  qor::sim::Platform sim;
  TempFile out;
  const char* argv[] = {QUB_ARGV_PROBE, out.path.c_str(), nullptr};
  sim.answer_programs(qor::sim::Platform::ProgramAnswer::Status, 4);
  EXPECT_EQ(qub_run_program(argv, 1000), 4);
  EXPECT_FALSE(std::filesystem::exists(out.path));
  ASSERT_EQ(sim.programs().size(), 1u);
  EXPECT_EQ(sim.programs()[0].argv, (std::vector<std::string>{QUB_ARGV_PROBE, out.path}));
  sim.answer_programs(qor::sim::Platform::ProgramAnswer::NeverEnds);
  const uint64_t t0 = sim.virtual_clock().time_us();
  EXPECT_EQ(qub_run_program(argv, 1000), -1);
  EXPECT_GE(sim.virtual_clock().time_us() - t0, 1000000u);
  sim.answer_programs(qor::sim::Platform::ProgramAnswer::CannotStart);
  EXPECT_EQ(qub_run_program(argv, 1000), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(HostClock, SimulationMovesTheVirtualWallClock) {
  qor::sim::Platform sim;
  EXPECT_EQ(sim.set_system_clock(2000000000.5), 0);
  EXPECT_NEAR(sim.virtual_clock().wall(), 2000000000.5, 1e-3);
  sim.refuse_clock(true);
  EXPECT_EQ(sim.set_system_clock(2100000000.0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NEAR(sim.virtual_clock().wall(), 2000000000.5, 1e-3);
  EXPECT_EQ(sim.clock_settings(), std::vector<double>{2000000000.5});
}

} // namespace
