#include "iom/layer.h"

#include "iom/iom.h"
#include "iom/rovald/rovald.h"
#include "pm/upcalls.h"

namespace qor::iom {

void register_layer() {
  auto& d = qor::pm::up::module_drivers;
  d.reset_wideband_converter.set(&::rovald_reset);
}

} // namespace qor::iom
