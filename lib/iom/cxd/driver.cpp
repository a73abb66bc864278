// The CXD modules: its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

extern const Driver cxd_driver = {.name = "cxd", .klass = hw::kCxd, .both_dirs = true};

} // namespace qor::iom
