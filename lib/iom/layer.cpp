#include "iom/layer.h"

#include "datapath/upcalls.h"
#include "iom/iom.h"
#include "iom/rovald/rovald.h"
#include "pm/upcalls.h"

namespace qor::iom {

void register_layer() {
  qor::dma::up::port_kinds.module.set(&::qub_mport);
  auto& d = qor::pm::up::module_drivers;
  d.reset_wideband_converter.set(&::rovald_reset);
  d.write_module_register.set(&::qub_setkey_module);
}

} // namespace qor::iom
