// Divider planners of the IOC clock sources (no card access): the
// synthesizer word of older cards and the CY22150 settings of series-5
// cards. Each gives the setting a full search over all divider pairs in
// order would give (the first of equally good ones).
#pragma once

#include <cstdint>

namespace qor::pm {

struct SynthPlan {
  bool ok = false;     // a setting within 1 MHz exists
  int p = 0, q = 0;    // feedback and reference dividers
  int doublings = 0, range = 0;
  float error = 0;     // p * 2 * ref / q - the doubled rate
  uint32_t word = 0;
  int32_t actual = 0;
};
// The synthesizer setting for rate Hz from reference ref Hz (single
// precision). Rates <= 0 or of 120 MHz and more have none.
SynthPlan plan_synth(float ref, int32_t rate);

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
inline float synth_out(float ref, int p, int q) { return float(p) * 2.0f * ref / float(q); }
int64_t cy_out(double ref, int P, int q, int post);

} // namespace qor::pm
