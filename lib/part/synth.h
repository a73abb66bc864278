// Divider planner of the IOC clock synthesizer of older cards (no card
// access): it gives the setting a full search over all divider pairs in
// order would give (the first of equally good ones).
#pragma once

#include <cstdint>

namespace qor::part {

// The synthesizer's divider ranges and the mark always set in its word.
inline constexpr uint32_t kSynthMark = 0x100000;
inline constexpr int kSynthMinP = 4, kSynthMaxP = 130, kSynthMinQ = 3, kSynthMaxQ = 129;

struct SynthPlan {
  bool ok = false;  // a setting within 1 MHz exists
  int p = 0, q = 0; // feedback and reference dividers
  int doublings = 0, range = 0;
  float error = 0; // p * 2 * ref / q - the doubled rate
  uint32_t word = 0;
  int32_t actual = 0;
};
// The synthesizer setting for rate Hz from reference ref Hz (single
// precision). Rates <= 0 or of 120 MHz and more have none.
SynthPlan plan_synth(float ref, int32_t rate);

// One candidate as the search computes it (shared so that a full search
// evaluates exactly the same numbers).
inline float synth_out(float ref, int p, int q) { return float(p) * 2.0f * ref / float(q); }

} // namespace qor::part
