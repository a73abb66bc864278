// Functions of the library that are not built yet are reached through an
// interim that fails loudly: one message naming the function, and -1.
#pragma once

#include <cstdio>

namespace qor {

inline int interim(const char* what) {
  std::fprintf(stdout, "Err: %s is not available in this build of the card library\n", what);
  std::fflush(stdout);
  return -1;
}

} // namespace qor
