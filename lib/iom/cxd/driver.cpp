// The CXD modules: its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool cxd_set_key(const KeyArgs& k);

extern const Driver cxd_driver = {.name = "cxd", .klass = hw::kCxd, .both_dirs = true, .set_key = &cxd_set_key};

} // namespace qor::iom
