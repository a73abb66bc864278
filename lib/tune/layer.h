// What the tuner and core layer offers the layers above it by name.
#pragma once

#include "qub.h"

namespace qor::tune {

// The processor module, chip and chip channel of a tuner port (the
// processor module folding the port number); chip -1 when the port has none.
// The sequencer reaches it to sync the tuner chips.
int locate_tuner(QUBSTRUCT* p, int port, int* pm, int* chip, int* chan);

} // namespace qor::tune
