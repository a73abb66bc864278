// The norvel SONET module (SONET revision 5): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/norvel/norvel.h"

namespace qor::net {

extern const iom::Driver norvel_driver = {.name = "norvel", .klass = hw::kSonet, .both_dirs = true, .rev_lo = 5,
    .rev_hi = 5, .enable = &::qub_enable_norvel};

} // namespace qor::net
