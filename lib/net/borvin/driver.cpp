// The borvin fiber module (FLZR revision 1): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/borvin/borvin.h"

namespace qor::net {

extern const iom::Driver borvin_driver = {.name = "borvin", .klass = hw::kMagFlzr, .both_dirs = true, .rev_lo = 1,
    .rev_hi = 1, .enable = &::qub_enable_borvin};

} // namespace qor::net
