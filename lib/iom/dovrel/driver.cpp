// The dovrel converter module (A2D revision 10): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/dovrel/dovrel.h"

namespace qor::iom {

extern const Driver dovrel_driver = {.name = "dovrel", .klass = hw::kA2d, .rev_lo = 10, .rev_hi = 10,
    .enable = &::qub_enable_dovrel};

} // namespace qor::iom
