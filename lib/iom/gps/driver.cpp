// The GPS modules: its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool gps_set_key(const KeyArgs& k);
bool gps_get_key(const KeyArgs& k);

extern const Driver gps_driver = {.name = "gps", .klass = hw::kGps, .both_dirs = true, .set_key = &gps_set_key, .get_key = &gps_get_key};

} // namespace qor::iom
