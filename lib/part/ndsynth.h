// Divider planner of the N/D clock synthesizer of the older lumbra module
// variant (no card access): the pair a full search would give, trying
// every N from 1 to L-1 and, inside it, every D from 14 to 8188, keeping
// the first pair with a strictly smaller whole-hertz error and stopping at
// the first exact one.
#pragma once

#include <cmath>
#include <cstdint>

namespace qor::part {

inline constexpr int kNdMinD = 14, kNdMaxD = 8188;

struct NdPlan {
  int n = 0, d = 0;   // 0, 0 when the limit leaves no N to try
  int64_t error = -1; // |rate - N / D * ref| truncated to whole hertz
};

// One candidate's error as the search computes it (shared so that a full
// search evaluates exactly the same numbers).
inline int64_t nd_error(int64_t rate, int64_t ref, int n, int d) {
  return int64_t(std::fabs(double(rate) - (double(n) / double(d)) * double(ref)));
}

// The pair for rate Hz from reference ref Hz with N below limit; none
// (0, 0, error -1) for a reference of 0 Hz or less.
NdPlan plan_nd(int64_t rate, int64_t ref, int limit);

} // namespace qor::part
