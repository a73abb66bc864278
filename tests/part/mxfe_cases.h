// Shared by the MxFE planner tests: the default record solved after a
// change, and tables of changes the solver must reject with one text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>

#include "part/mxfe_solve.h"

namespace mxfetest {

struct Solved {
  elvon_cfg cfg;
  int result;
  std::string text;
};

// The defaults, changed by set, then solved.
template <class F> Solved solve(F&& set) {
  Solved s;
  elvon_cfg_default(&s.cfg);
  set(s.cfg);
  char buf[qor::part::kMxfeTextSize];
  std::memset(buf, 'x', sizeof buf);
  buf[sizeof buf - 1] = '\0';
  s.result = elvon_cfg_solve(&s.cfg, buf, sizeof buf);
  s.text = buf;
  return s;
}

inline Solved solve() {
  return solve([](elvon_cfg&) {});
}

struct Rejection {
  const char* what;
  void (*set)(elvon_cfg&);
  const char* msg;
  bool from_error = false; // compare from the first "ERROR" on (warnings may come first)
};

// Each change is rejected with its text.
inline void expect_rejections(std::span<const Rejection> cases) {
  for (const Rejection& c : cases) {
    const Solved s = solve(c.set);
    EXPECT_EQ(s.result, -1) << c.what;
    const size_t at = c.from_error ? s.text.find("ERROR") : 0;
    EXPECT_EQ(at == std::string::npos ? s.text : s.text.substr(at), c.msg) << c.what;
  }
}

} // namespace mxfetest
