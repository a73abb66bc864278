// Divider planner of the CY22150 clock chip of series-5 cards (no card
// access): it gives the setting a full search over all divider pairs in
// order would give (the first of equally good ones).
#pragma once

#include <cstdint>

namespace qor::part {

// The chip's divider ranges: reference divider, feedback counter, post
// divider (chosen from the range over the rate).
inline constexpr int kCyMinQ = 2, kCyMaxQ = 129, kCyMaxPb = 1023;
inline constexpr int kCyPostMin = 2, kCyPostMax = 125;
inline constexpr int64_t kCyPostRange = 250000000;

struct CyPlan {
  bool ok = false;
  int post = 0, q = 0, pb = 0, po = 0;
  int64_t actual = 0;
  uint32_t word = 0;
};
// The CY22150 setting for rate Hz from reference ref Hz; rates <= 0 have none.
CyPlan plan_cy22150(double ref, int64_t rate);

// One candidate as the search computes it (shared so that a full search
// evaluates exactly the same numbers).
int64_t cy_out(double ref, int P, int q, int post);

} // namespace qor::part
