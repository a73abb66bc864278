// Host programs and the host clock: run without a shell, set through the
// backend. Only the system backend reaches the host; the simulated platform
// records what it is asked, and any other backend refuses.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "os/backend.h"
#include "os/program.h"
#include "qub.h"

extern char** environ;

namespace qor::os {

int Backend::run_program(const std::vector<std::string>&, uint64_t) {
  errno = ENOSYS;
  return -1;
}

int Backend::set_system_clock(double) {
  errno = ENOSYS;
  return -1;
}

namespace {

uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void pause_us(uint64_t us) {
  timespec ts{time_t(us / 1000000u), long(us % 1000000u) * 1000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

} // namespace

bool program_vector_ok(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
  for (const std::string& a : argv)
    if (a.find('\0') != std::string::npos) return false;
  return true;
}

int run_host_program(const std::vector<std::string>& argv, uint64_t timeout_us) {
  if (!program_vector_ok(argv)) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    errno = e;
    return -1;
  }
  // Nothing but the standard streams goes to the program, and none of the
  // calling thread's blocked signals (a runner blocks those it waits for),
  // nor an ignored SIGPIPE: the program meets signals as it would alone.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int e = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    errno = e;
    return -1;
  }

  const uint64_t end = monotonic_us() + timeout_us;
  uint64_t step = 200;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (monotonic_us() >= end) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      errno = ETIMEDOUT;
      return -1;
    }
    pause_us(step);
    if (step < 10000) step *= 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  errno = EINTR;
  return -1;
}

int set_host_clock(double seconds_since_1970) {
  if (!std::isfinite(seconds_since_1970) || seconds_since_1970 < 0) {
    errno = EINVAL;
    return -1;
  }
  timeval tv{};
  tv.tv_sec = time_t(seconds_since_1970);
  tv.tv_usec = suseconds_t((seconds_since_1970 - double(tv.tv_sec)) * 1e6);
  return settimeofday(&tv, nullptr);
}

} // namespace qor::os

extern "C" int qub_run_program(const char* const* argv, int timeout_ms) {
  if (!argv || !argv[0] || timeout_ms < 0) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> v;
  for (size_t i = 0; argv[i]; ++i) v.emplace_back(argv[i]);
  return qor::os::backend().run_program(v, uint64_t(timeout_ms) * 1000u);
}
