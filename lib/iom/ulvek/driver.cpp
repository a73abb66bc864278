// The ulvek output converter (D2A revision 9): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/ulvek/ulvek.h"

namespace qor::iom {

extern const Driver ulvek_driver = {.name = "ulvek", .klass = hw::kD2a, .rev_lo = 9, .rev_hi = 9,
    .enable = &::qub_enable_ulvek};

} // namespace qor::iom
