// The QSFP network modules: their record in the module-driver table.
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "net/net.h"

namespace qor::net {

extern const iom::Driver qsfp_driver = {.name = "qsfp", .klass = hw::kMagQsfp, .both_dirs = true,
    .enable = &::qub_enable_qsfp};

} // namespace qor::net
