// The kalvan SONET modules (SONET revisions 0-1): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/kalvan/kalvan.h"

namespace qor::net {

extern const iom::Driver kalvan_driver = {.name = "kalvan", .klass = hw::kSonet, .both_dirs = true, .rev_hi = 1,
    .enable = &iom::reset_when_stopped<&::qub_reset_kalvan>};

} // namespace qor::net
