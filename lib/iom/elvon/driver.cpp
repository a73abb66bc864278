// The elvon converter module (AXD revision 6): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

extern const Driver elvon_driver = {.name = "elvon", .klass = hw::kAxd, .rev_lo = 6, .rev_hi = 6};

} // namespace qor::iom
