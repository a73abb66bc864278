// The quovin 10 GbE SDDS modules (TGSDDS): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/quovin/quovin.h"

namespace qor::net {

extern const iom::Driver quovin_driver = {.name = "quovin", .klass = hw::kTgSdds, .both_dirs = true,
    .enable = &::qub_enable_quovin, .enable_result = true, .get_module_key = &::quovin_getkey};

} // namespace qor::net
