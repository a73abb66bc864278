// The mavrin SONET module (SONET revision 4): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/reload.h"
#include "net/modsetup.h"
#include "qub.h"

namespace qor::net {

namespace {

// One image for both sites.
bool mavrin_reload(iom::Reload& r, int, int) {
  r.image("qormavrin", iom::Reload::kBoth);
  return true;
}

} // namespace

extern const iom::Driver mavrin_driver = {.name = "mavrin",
                                          .klass = hw::kSonet,
                                          .both_dirs = true,
                                          .rev_lo = 4,
                                          .rev_hi = 4,
                                          .enable = &::qub_enable_mavrin,
                                          .port_setup = &sonet_setup<&::qub_setup_mavrin>,
                                          .reload = &mavrin_reload,
                                          .rev_checked = true};

} // namespace qor::net
