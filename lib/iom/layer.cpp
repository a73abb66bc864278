#include "iom/layer.h"

#include "bus/upcalls.h"
#include "datapath/upcalls.h"
#include "iom/driver.h"
#include "iom/iom.h"
#include "iom/rovald/rovald.h"
#include "pm/upcalls.h"

namespace qor::iom {
namespace {

// A debug command reaches the debug operation of the site's module family;
// a family without one has nothing to do.
int module_debug_command(QUBSTRUCT* p, int site, int code, int32_t data) {
  const Driver* d = site_driver(p, site);
  return d && d->debug_command ? d->debug_command(p, site, code, data) : 0;
}

} // namespace

void register_layer() {
  qor::dma::up::port_kinds.module.set(&::qub_mport);
  qor::dma::up::sequencer.enable_module.set(&::qub_enable_module);
  auto& d = qor::pm::up::module_drivers;
  d.reset_wideband_converter.set(&::rovald_reset);
  d.write_module_register.set(&::qub_setkey_module);
  qor::bus::up::module_debug_command.set(&module_debug_command);
}

} // namespace qor::iom
