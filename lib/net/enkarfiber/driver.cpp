// The enkar fiber module (NF revision 5): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "qub.h"

namespace qor::net {

namespace {

// Series 5 only: one image for both sites.
bool enkarfiber_reload(iom::Reload& r, int, int) {
  if (r.p->isY5) r.image("qordrovik", iom::Reload::kBoth);
  return true;
}

} // namespace

extern const iom::Driver enkarfiber_driver = {.name = "enkarfiber",
                                              .klass = hw::kMagNf,
                                              .both_dirs = true,
                                              .rev_lo = 5,
                                              .rev_hi = 5,
                                              .enable = &iom::reset_when_stopped<&::qub_reset_enkarfiber>,
                                              .port_setup = &iom::mport::nf_port,
                                              .reload = &enkarfiber_reload};

} // namespace qor::net
