// The UDP modules: its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/udp/udp.h"

namespace qor::net {

extern const iom::Driver udp_driver = {.name = "udp", .klass = hw::kMagUdp, .both_dirs = true,
    .enable = &iom::reset_when_stopped<&::qub_reset_sdds>};

} // namespace qor::net
