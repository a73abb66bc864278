// The elvon converter module (AXD revision 6): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool elvon_set_key(const KeyArgs& k);
bool elvon_get_key(const KeyArgs& k);

extern const Driver elvon_driver = {.name = "elvon", .klass = hw::kAxd, .rev_lo = 6, .rev_hi = 6, .set_key = &elvon_set_key, .get_key = &elvon_get_key};

} // namespace qor::iom
