// Choosing the simulation: only the QORSIM setting selects it, read once at
// first use. The probes run in a fresh process of this test program.
#include <gtest/gtest.h>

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
