// Interims of the bus layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "bus/qub9.h"

namespace qor::bus {

int part_write9(QUBSTRUCT*, int, int32_t) { return interim("part_write9"); }

} // namespace qor::bus
