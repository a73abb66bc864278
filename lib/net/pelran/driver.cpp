// The pelran SONET module (SONET revision 7): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/pelran/pelran.h"

namespace qor::net {

extern const iom::Driver pelran_driver = {.name = "pelran", .klass = hw::kSonet, .both_dirs = true, .rev_lo = 7,
    .rev_hi = 7, .enable = &::qub_enable_pelran, .get_module_key = &::qub_pelran_getkey};

} // namespace qor::net
