// qorrun: runs primitives of plug-ins the way the host framework does.
//
//   qorrun [-c] [-w SECONDS] [-a FOLDER]... NAME ARG... [/SWITCH[=VALUE]...] [:: NAME ARG... ...]
//
// Each NAME is a plug-in under the installation root's plugins folder; the
// primitives separated by "::" run at once, each on its own thread. -c sets
// the continuous-run flag, -w the wait interval, -a adds a folder (and the
// folders below it) to the data area, where a primitive may create the files
// a message names (an archive file, say). An interrupt (SIGINT, SIGTERM,
// SIGHUP, and every other signal that would end the process but a program
// fault) sets every primitive's break word. The exit status is 0 when every
// primitive ended without an error.
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qorfw.h"

namespace {

void usage() {
  std::printf("Usage: qorrun [-c] [-w SECONDS] [-a FOLDER]... NAME ARG... [/SWITCH[=VALUE]...] [:: NAME ARG... ...]\n");
}

// The installation root when QORROOT is not set: the folder above the
// runner's own (the build tree's root folder, or the installed prefix).
std::string own_root() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string dir(exe);
  for (int up = 0; up < 2; ++up) {
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return "";
    dir.resize(slash);
  }
  return dir.empty() ? "/" : dir;
}

// The signals whose default ends the process and that no fault of the
// program raises (SIGSEGV, SIGBUS and their kind keep their defaults;
// SIGPIPE is ignored, SIGXFSZ left to the plug-ins, which ignore it where a
// write past the size limit must fail as on a full disk).
std::vector<int> ending_signals() {
  std::vector<int> s = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                        SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) s.push_back(sig);
  return s;
}

} // namespace

int main(int argc, char** argv) {
  // Standard output goes out a line at a time, as standard error (where the
  // card library's traces go) does at once: a log that takes both keeps the
  // order in which the lines were written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  qorfw_options opt{};
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (std::strcmp(argv[i], "-c") == 0) {
      opt.continuous = 1;
    } else if (std::strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      char* end = nullptr;
      opt.wait = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(opt.wait >= 0)) {
        std::printf("qorrun: bad wait interval %s\n", argv[i]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "-a") == 0 && i + 1 < argc) {
      // A folder of the data area: it must exist as a folder.
      const char* folder = argv[++i];
      struct stat st {};
      if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || qorfw_allow_folder(folder) != 1) {
        std::printf("qorrun: no data folder %s\n", folder);
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }
  if (i >= argc) {
    usage();
    return 2;
  }
  // The primitives of the line, split at "::": every one names a plug-in
  // (an empty one, as in "qorrun ::", and one whose name is empty, as in
  // "qorrun ''", are a bad command line, not a run of nothing or a plug-in
  // that is not there).
  std::vector<std::vector<const char*>> lines(1);
  for (int k = i; k < argc; ++k) {
    if (std::strcmp(argv[k], "::") == 0) lines.emplace_back();
    else lines.back().push_back(argv[k]);
  }
  for (const auto& args : lines)
    if (args.empty()) {
      std::printf("qorrun: a primitive is missing: each \"::\" stands between two primitives\n");
      usage();
      return 2;
    } else if (args[0][0] == '\0') {
      std::printf("qorrun: a primitive has an empty NAME: NAME names a plug-in\n");
      usage();
      return 2;
    }
  if (!std::getenv("QORROOT")) {
    const std::string root = own_root();
    if (!root.empty()) ::setenv("QORROOT", root.c_str(), 1);
  }
  // Primitives run side by side: a file one of them writes is named by no
  // other (one run's data would be lost under the other's), refused before
  // any starts.
  std::vector<int> argcs;
  std::vector<const char* const*> argvs;
  for (const auto& args : lines) {
    argcs.push_back(int(args.size()));
    argvs.push_back(args.data());
  }
  if (qorfw_check_files(int(lines.size()), argcs.data(), argvs.data()) != 1) return 2;
  // A write into a pipe whose reader left fails (the primitive ends with
  // the write's error) instead of the signal ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every signal that would end the process by default, a program fault
  // aside, goes to one thread that sets the break words: the primitives
  // end as on an interrupt, closing their files (a data file's header then
  // describes all its data). A signal the runner was started with ignored
  // (nohup's SIGHUP) stays ignored.
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : ending_signals()) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaddset(&stop, sig);
  }
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::thread([stop] {
    int sig = 0;
    for (;;) {
      if (sigwait(&stop, &sig) == 0) qorfw_set_break(0, 1);
    }
  }).detach();

  std::vector<int> ids;
  int status = 0;
  for (const auto& args : lines) {
    const int id = qorfw_start(args[0], int(args.size()), args.data(), &opt);
    if (id < 0) status = 1;
    else ids.push_back(id);
  }
  for (int id : ids)
    if (qorfw_join(id) != 0) status = 1;
  std::fflush(stdout);
  return status;
}
