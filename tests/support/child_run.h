// Runs a program as a child process with its own environment, standard
// input from /dev/null and its standard output and standard error read
// through two plain pipes, and returns both streams and its exit status.
// Also what every program a test starts is given whatever ran before it in
// the test process: every signal at its default and none blocked, and the
// environment the test process started with.
#pragma once

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qor::test {

// Spawn attributes of a child that starts with every signal at its default
// and none blocked: a signal an earlier test left ignored in this process
// (a plug-in run in process ignores SIGXFSZ), or that the shell starting the
// suite ignored (SIGINT and SIGQUIT of a background job), would otherwise be
// inherited. A case that wants a signal ignored says so itself (through a
// shell's trap). Destroy with posix_spawnattr_destroy.
inline void default_signals(posix_spawnattr_t& at) {
  posix_spawnattr_init(&at);
  sigset_t every, none;
  sigfillset(&every);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&at, &every);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// The environment this process started with, read before any test ran: a
// test that sets a variable (QORROOT for a card's installation root, TZ)
// changes nothing a later test's child is given.
inline const std::vector<std::string> starting_environment = [] {
  std::vector<std::string> all;
  for (char** e = environ; e && *e; ++e) all.emplace_back(*e);
  return all;
}();

// The starting environment less the variables named (each "NAME") and
// those the settings set, plus the settings ("NAME=value"): a variable is
// there once, since a program reads the first of a name.
inline std::vector<std::string> environment_for_child(std::initializer_list<std::string_view> without,
                                                      const std::vector<std::string>& settings) {
  auto named = [](const std::string& e, std::string_view name) {
    return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
  };
  std::vector<std::string> envs;
  for (const auto& e : starting_environment) {
    bool dropped = false;
    for (const std::string_view name : without) dropped = dropped || named(e, name);
    for (const auto& s : settings) dropped = dropped || named(e, std::string_view(s).substr(0, s.find('=')));
    if (!dropped) envs.push_back(e);
  }
  envs.insert(envs.end(), settings.begin(), settings.end());
  return envs;
}

struct ChildRun {
  int status = -1; // exit status, -1 when the program did not exit
  std::string out, err;
};

// Reads two pipes of a child (a descriptor below 0 is none) into out and
// err until the child closes both, and closes them.
inline void read_until_closed(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open = (out_fd >= 0) + (err_fd >= 0);
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, size_t(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
}

// program: the file to run (argv[0]); env: the whole environment; dir: the
// working folder (empty: the test's own).
inline ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& dir = {}) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> envs = env;
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  ChildRun r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t at;
  default_signals(at);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &fa, &at, argv.data(), envp.data());
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned == 0) {
    read_until_closed(out[0], err[0], r.out, r.err);
  } else {
    ::close(out[0]);
    ::close(err[0]);
  }
  int st = 0;
  if (spawned == 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

} // namespace qor::test
