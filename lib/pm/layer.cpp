/*
 * Stores calibMem in the device layer's node-message table as its memory calibrator.
 */
#include "pm/layer.h"

#include "device/upcalls.h"
#include "pm/pm.h"

namespace qor::pm {

void register_layer() { qor::device::up::node_messages.calibrate_memory.set(&::calibMem); }

} // namespace qor::pm
