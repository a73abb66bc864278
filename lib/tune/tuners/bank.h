// The tuner bank of a handle: what a tuner-bank port set-up keeps for the
// bank's later channel changes.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::tune {
// The tuner bank of a handle (qub_tbport keeps it in the handle's spare
// block, freed by qub_close): stage decimations and channel counts, the
// second stage's phase increments, the bank frequency offset and the
// up-converter channel count of an output bank. The bank channel index is
// the handle's current core channel (mci: -1 all, 0 none, k >= 1 one).
struct TunerBank {
  int16_t d1, d2, d3, n1, n2, n3;
  int32_t phinc, dphinc;
  double offset;
  int32_t ducs;
};
// The bank of a handle (all zero when none was set up).
TunerBank tuner_bank(const QUBSTRUCT* p);
// The bank to fill (made on first use); nullptr when out of memory.
TunerBank* tuner_bank_state(QUBSTRUCT* p);
} // namespace qor::tune
