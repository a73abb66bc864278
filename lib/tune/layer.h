// The handlers the tuner and core layer serves to the layers below it,
// registered once at start-up (the card layer calls register_layer;
// device/hooks.h).
#pragma once

#include "qub.h"

namespace qor::tune {

void register_layer();

// The processor module, chip and chip channel of a tuner port (the
// processor module folding the port number); chip -1 when the port has none.
// The sequencer reaches it to sync the tuner chips.
int locate_tuner(QUBSTRUCT* p, int port, int* pm, int* chip, int* chan);

} // namespace qor::tune
