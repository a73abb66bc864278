// Choosing the simulation: only the QORSIM setting selects it, read once at
// first use. The probes run in a fresh process of this test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

#include "os/backend.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "support/capture.h"

using qor::sim::Platform;

namespace {

int run_probe(const char* test, const char* qorsim) {
  std::string filter = std::string("--gtest_filter=EnvProbe.") + test;
  std::string env = qorsim ? std::string("QORSIM=") + qorsim : std::string("QORSIM_UNSET=1");
  char* argv[] = {const_cast<char*>("qub_tests"), filter.data(), const_cast<char*>("--gtest_also_run_disabled_tests"),
                  nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp) != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(EnvProbe, DISABLED_SimulatedCards) {
  auto* sim = dynamic_cast<Platform*>(&qor::os::backend());
  ASSERT_NE(sim, nullptr);
  ASSERT_NE(sim->card(0), nullptr);
  EXPECT_EQ(sim->card(0)->desc().type, 5);
  EXPECT_EQ(sim->card(3)->desc().revision, 2);
  int fd = qor::os::backend().open_node(qor::os::Node::card(3), O_RDWR);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(qor::os::backend().open_node(qor::os::Node::card(1), O_RDWR), -1);
  qor::os::backend().close(fd);
  EXPECT_TRUE(qor::os::clock().is_virtual());
  EXPECT_EQ(qub_ioctl_version(1), 2);
}

TEST(EnvProbe, DISABLED_SystemWithoutTheSetting) {
  EXPECT_EQ(&qor::os::backend(), &qor::os::system_backend());
  EXPECT_FALSE(qor::os::clock().is_virtual());
}

TEST(EnvProbe, DISABLED_NoCardsForAMalformedSetting) {
  auto* sim = dynamic_cast<Platform*>(&qor::os::backend());
  ASSERT_NE(sim, nullptr);
  EXPECT_EQ(sim->card(0), nullptr);
  EXPECT_EQ(qor::os::backend().open_node(qor::os::Node::card(0), O_RDWR), -1);
}

TEST(EnvSelection, OnlyTheSettingChoosesTheSimulation) {
  EXPECT_EQ(run_probe("DISABLED_SimulatedCards", "0:qub5,3:QUB7.2"), 0);
  EXPECT_EQ(run_probe("DISABLED_SystemWithoutTheSetting", nullptr), 0);
  EXPECT_EQ(run_probe("DISABLED_NoCardsForAMalformedSetting", "0:qub99"), 0);
}

TEST(EnvSelection, MalformedSettingIsReported) {
  qor::test::Capture cap1;
  auto p = Platform::from_env("zz");
  EXPECT_EQ(cap1.text(), "QORSIM=zz is not a list of simulated cards - no cards simulated\n");
  EXPECT_EQ(p->card(0), nullptr);
}

// QORSIMWALL starts the simulated wall clock; a value that is no time, or a
// time whose microseconds pass 2^62 (4611686018427.387904 s), is refused
// with its message and the host's time of day is used.
TEST(EnvSelection, WallClockStartInTheClocksRange) {
  struct Case {
    const char* value;
    double wall; // < 0: the host's time
    const char* says;
  } cases[] = {
      {"2366841600", 2366841600.0, ""},
      {"0", 0.0, ""},
      {"4611686018427", 4611686018427.0, ""},
      {"4611686018427.3", 4611686018427.3, ""},
      {"4611686018427.39", -1,
       "QORSIMWALL=4611686018427.39 is past the simulated clock's range (4611686018427.387904 s)"},
      {"4611686018428", -1, "QORSIMWALL=4611686018428 is past the simulated clock's range (4611686018427.387904 s)"},
      {"9.3e18", -1, "QORSIMWALL=9.3e18 is past the simulated clock's range (4611686018427.387904 s)"},
      {"1e308", -1, "QORSIMWALL=1e308 is past the simulated clock's range (4611686018427.387904 s)"},
      {"1e309", -1, "QORSIMWALL=1e309 is not a time in seconds since 1970"},
      {"-1", -1, "QORSIMWALL=-1 is not a time in seconds since 1970"},
  };
  for (const Case& c : cases) {
    ::setenv("QORSIMWALL", c.value, 1);
    std::string said;
    double wall = 0;
    const double before = double(::time(nullptr));
    {
      qor::test::Capture cap;
      auto p = Platform::from_env("0:qub5");
      wall = p->virtual_clock().wall();
      said = cap.text();
    }
    const double after = double(::time(nullptr));
    ::unsetenv("QORSIMWALL");
    if (c.wall >= 0) {
      EXPECT_EQ(said, "") << c.value;
      EXPECT_NEAR(wall, c.wall, 1.0) << c.value;
    } else {
      EXPECT_EQ(said, std::string(c.says) + " - the host's time is used\n") << c.value;
      EXPECT_GE(wall, before - 1) << c.value;
      EXPECT_LE(wall, after + 2) << c.value;
    }
  }
}

// Making the QORSIM platform leaves the process's clock alone: only backend()
// installs it, so a test that makes one keeps the clock it had.
TEST(EnvSelection, MakingTheSettingsPlatformInstallsNoClock) {
  qor::os::VirtualClock mine;
  qor::os::set_clock(&mine);
  {
    auto p = Platform::from_env("0:qub5");
    EXPECT_EQ(&qor::os::clock(), &mine);
  }
  EXPECT_EQ(&qor::os::clock(), &mine);
  qor::os::set_clock(nullptr);
}

} // namespace
