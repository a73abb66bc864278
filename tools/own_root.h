// The installation root of a program that lives in the root's bin/ folder
// (the build tree's build/root, or the installed prefix), found as the
// runner qorrun finds its own.
#pragma once

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace qub_tools {

// When QORROOT is not set, sets it to the folder above the program's own
// folder, where the card library then finds the installation's files
// (firmware, tables); a QORROOT that is set, even empty, is left as it is.
inline void set_root_from_own_place() {
  if (std::getenv("QORROOT") != nullptr) return;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  std::string dir(exe);
  for (int up = 0; up < 2; ++up) {
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return;
    dir.resize(slash);
  }
  ::setenv("QORROOT", dir.empty() ? "/" : dir.c_str(), 1);
}

} // namespace qub_tools
