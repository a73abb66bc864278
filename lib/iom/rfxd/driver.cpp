// The RF tuner modules (RFXD): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool rfxd_set_key(const KeyArgs& k);
bool rfxd_get_key(const KeyArgs& k);

extern const Driver rfxd_driver = {.name = "rfxd", .klass = hw::kRfxd, .both_dirs = true, .set_key = &rfxd_set_key, .get_key = &rfxd_get_key};

} // namespace qor::iom
