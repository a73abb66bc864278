/*
 * Resolves a tuner port, folding its number first because the chip and channel lookups take the
 * folded one.
 */
#include "tune/layer.h"

#include "tune/cores/cores.h"
#include "tune/tuners/tuners.h"

namespace qor::tune {

int locate_tuner(QUBSTRUCT* p, int port, int* pm, int* chip, int* chan) {
  *pm = ::port2pmi(p, &port);
  *chip = ::port2chip(p, port);
  *chan = ::port2chan(p, port);
  // A negative channel voids the chip too, so testing chip alone suffices.
  if (*chip < 0 || *chan < 0) *chip = -1;
  return *chip;
}

} // namespace qor::tune
