// The ostvik SONET module (SONET revision 6): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "net/modkeys.h"
#include "net/modsetup.h"
#include "net/ostvik/ostvik.h"

namespace qor::net {
namespace {

// Connects the ostvik functions to the driver table, so that port setup, enabling, key reads and
// reload reach them through one record. When c.already is set, the setup call is skipped and
// sonet_done runs with 0 in place of its result.
int ostvik_port_setup(iom::mport::Ctx& c) {
  return sonet_done(c, c.already ? 0 : qub_setup_ostvik(c.p, c.site, c.dir, c.rate, c.gain), true);
}

// Its image goes to site 2.
bool ostvik_reload(iom::Reload& r, int, int) {
  r.image("qorostvik", 2);
  return true;
}

} // namespace

// The extern is needed because a const object at namespace scope otherwise has internal linkage,
// and other files could not link to it.
extern const iom::Driver ostvik_driver = {.name = "ostvik",
                                          .klass = hw::kSonet,
                                          .both_dirs = true,
                                          .rev_lo = 6,
                                          .rev_hi = 6,
                                          .enable = &::qub_enable_ostvik,
                                          .get_module_key = &::qub_ostvik_getkey,
                                          .port_setup = &ostvik_port_setup,
                                          .reload = &ostvik_reload,
                                          .rev_checked = true,
                                          .get_key = &dump_key<&::qub_ostvik_dump>};

} // namespace qor::net
