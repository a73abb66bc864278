#include "iom/layer.h"

#include "bus/upcalls.h"
#include "datapath/upcalls.h"
#include "iom/iom.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rovald/rovald.h"
#include "pm/upcalls.h"

namespace qor::iom {

void register_layer() {
  qor::dma::up::port_kinds.module.set(&::qub_mport);
  auto& d = qor::pm::up::module_drivers;
  d.reset_wideband_converter.set(&::rovald_reset);
  d.write_module_register.set(&::qub_setkey_module);
  qor::bus::up::rfxd_debug_op.set(&::rfxd_debug_op);
}

} // namespace qor::iom
