// The lorvik SONET module (SONET revision 2): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/reload.h"
#include "net/modsetup.h"
#include "qub.h"

namespace qor::net {

namespace {

// One image for both sites.
bool lorvik_reload(iom::Reload& r, int, int) {
  r.image("qorlorvik", iom::Reload::kBoth);
  return true;
}

} // namespace

extern const iom::Driver lorvik_driver = {.name = "lorvik",
                                          .klass = hw::kSonet,
                                          .both_dirs = true,
                                          .rev_lo = 2,
                                          .rev_hi = 2,
                                          .enable = &iom::reset_when_stopped<&::qub_reset_lorvik>,
                                          .port_setup = &sonet_setup<&::qub_setup_lorvik>,
                                          .reload = &lorvik_reload,
                                          .rev_checked = true};

} // namespace qor::net
