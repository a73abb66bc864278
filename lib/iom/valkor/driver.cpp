// The valkor modules (ES2D and D2ES): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/valkor/valkor.h"

namespace qor::iom {

extern const Driver valkor_driver = {.name = "valkor", .klass = hw::kMagEs, .both_dirs = true,
    .enable = &::qub_enable_valkor};

} // namespace qor::iom
