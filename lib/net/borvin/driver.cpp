// The borvin fiber module (FLZR revision 1): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "qub.h"

namespace qor::net {

namespace {

// Series 5 only: its image goes to site 2.
bool borvin_reload(iom::Reload& r, int, int) {
  if (r.p->isY5) r.image("qorborvin", 2);
  return true;
}

} // namespace

extern const iom::Driver borvin_driver = {.name = "borvin",
                                          .klass = hw::kMagFlzr,
                                          .both_dirs = true,
                                          .rev_lo = 1,
                                          .rev_hi = 1,
                                          .enable = &::qub_enable_borvin,
                                          .port_setup = &iom::mport::flzr_port,
                                          .reload = &borvin_reload};

} // namespace qor::net
