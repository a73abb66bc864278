// The celvar fiber modules (UFLZ): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "qub.h"

namespace qor::net {

namespace {

// Only revision 1 requests an image, for the target passed in; other revisions request nothing and
// still return true.
bool celvar_reload(iom::Reload& r, int site, int target) {
  if (r.rev[site - 1] == 1) r.image("qorcelvar", target);
  return true;
}

// A port already set up reports success without running the fiber set-up again.
int celvar_port_setup(iom::mport::Ctx& c) { return c.already ? 0 : iom::mport::setup_fiber(c, false); }

} // namespace

// With no revision bounds in the record, the reload hook has to check the revision itself.
extern const iom::Driver celvar_driver = {.name = "celvar",
                                          .klass = hw::kMagUflz,
                                          .both_dirs = true,
                                          .enable = &::qub_enable_celvar,
                                          .port_setup = &celvar_port_setup,
                                          .reload = &celvar_reload};

} // namespace qor::net
