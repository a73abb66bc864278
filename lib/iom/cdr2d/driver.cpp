// The CDR modules, reset when their data flow stops: their record in the
// module-driver table.
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/cdr2d/cdr2d.h"

namespace qor::iom {

extern const Driver cdr2d_driver = {.name = "cdr2d", .klass = hw::kMagCdr, .both_dirs = true,
    .enable = &reset_when_stopped<&::qub_reset_cdr2d>};

} // namespace qor::iom
