#include "iom/layer.h"

#include "bus/upcalls.h"
#include "iom/driver.h"
#include "iom/iom.h"
#include "iom/rovald/rovald.h"
#include "pm/upcalls.h"

namespace qor::iom {
namespace {

// The debug window of the site's module family: a module with the family's
// own class code takes the commands where the family says so; a command
// reaches the family's debug operation, and a family without one has
// nothing to do.
const Driver* debug_family(const QUBSTRUCT* p, int site) {
  const Driver* d = site_driver(p, site);
  return d && d->debug_window && p->mtype[site - 1] == d->klass ? d : nullptr;
}

int takes_debug_commands(const QUBSTRUCT* p, int site) { return debug_family(p, site) ? 1 : 0; }

const char* debug_help(const QUBSTRUCT* p, int site) {
  const Driver* d = debug_family(p, site);
  return d ? d->debug_help : nullptr;
}

int module_debug_command(QUBSTRUCT* p, int site, int code, int32_t data) {
  const Driver* d = site_driver(p, site);
  return d && d->debug_command ? d->debug_command(p, site, code, data) : 0;
}

} // namespace

void register_layer() {
  auto& d = qor::pm::up::module_drivers;
  d.reset_wideband_converter.set(&::rovald_reset);
  auto& m = qor::bus::up::module_debug;
  m.takes_commands.set(&takes_debug_commands);
  m.help.set(&debug_help);
  m.command.set(&module_debug_command);
}

} // namespace qor::iom
