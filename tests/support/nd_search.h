// The N/D synthesizer's divider search written as the nested loops go
// (N outer, D inner, the first strictly smaller error kept, stopping at an
// exact one): what the planner must equal, for the tests, and what it is
// timed against, for the benchmark.
#pragma once

#include <cstdint>

#include "part/ndsynth.h"

namespace qor::test {

inline qor::part::NdPlan full_nd(int64_t rate, int64_t ref, int limit) {
  qor::part::NdPlan best;
  for (int n = 1; n < limit; ++n)
    for (int d = qor::part::kNdMinD; d <= qor::part::kNdMaxD; ++d) {
      const int64_t e = qor::part::nd_error(rate, ref, n, d);
      if (best.error < 0 || e < best.error) {
        best = {n, d, e};
        if (e == 0) return best;
      }
    }
  return best;
}

} // namespace qor::test
