// The celvar fiber modules (UFLZ): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/celvar/celvar.h"

namespace qor::net {

extern const iom::Driver celvar_driver = {.name = "celvar", .klass = hw::kMagUflz, .both_dirs = true,
    .enable = &::qub_enable_celvar};

} // namespace qor::net
