/*
 * Hooks iom_link_test into the processor-module layer as its module link calibration.
 */
#include "iom/layer.h"

#include "iom/iom.h"
#include "pm/upcalls.h"

namespace qor::iom {

void register_layer() { qor::pm::up::module_link.calibrate.set(&iom_link_test); }

} // namespace qor::iom
