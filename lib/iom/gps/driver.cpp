// The GPS modules: its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

extern const Driver gps_driver = {.name = "gps", .klass = hw::kGps, .both_dirs = true};

} // namespace qor::iom
