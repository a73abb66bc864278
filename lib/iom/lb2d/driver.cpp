// The L-band converter modules (LB2D revisions 0-2): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/lb2d/lb2d.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool lb2d_set_key(const KeyArgs& k);
bool lb2d_get_key(const KeyArgs& k);

extern const Driver lb2d_driver = {.name = "lb2d", .klass = hw::kLb2d, .rev_hi = 2, .enable = &::lb2d_enable, .set_key = &lb2d_set_key, .get_key = &lb2d_get_key};

} // namespace qor::iom
