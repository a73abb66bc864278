/*
 * Registers iom_exec as the device layer's handler for running module commands.
 */
#include "bus/layer.h"

#include "bus/iomblock.h"
#include "device/upcalls.h"

namespace qor::bus {

void register_layer() { qor::device::up::node_messages.run_module_command.set(&::iom_exec); }

} // namespace qor::bus
