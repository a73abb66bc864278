// The rovald converter modules (A2D revisions 15-18): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/rovald/rovald.h"

namespace qor::iom {

extern const Driver rovald_driver = {.name = "rovald", .klass = hw::kA2d, .rev_lo = 15, .rev_hi = 18,
    .enable = &::rovald_enable};

} // namespace qor::iom
