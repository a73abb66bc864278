// The RF tuner modules (RFXD): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

extern const Driver rfxd_driver = {.name = "rfxd", .klass = hw::kRfxd, .both_dirs = true};

} // namespace qor::iom
