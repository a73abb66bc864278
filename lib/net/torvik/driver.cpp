// The torvik 10 GbE VITA-49 modules (TGVITA): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "net/torvik/torvik.h"

namespace qor::net {

extern const iom::Driver torvik_driver = {.name = "torvik", .klass = hw::kTgVita, .both_dirs = true,
    .enable = &::qub_enable_torvik, .enable_result = true};

} // namespace qor::net
