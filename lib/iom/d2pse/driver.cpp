// The D2PSE output module, reset when its data flow stops: its record in
// the module-driver table.
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/d2pse/d2pse.h"

namespace qor::iom {

extern const Driver d2pse_driver = {.name = "d2pse", .klass = hw::kD2pse,
    .enable = &reset_when_stopped<&::qub_reset_d2pse>};

} // namespace qor::iom
