// The dovrel converter module (A2D revision 10): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "qub.h"

namespace qor::iom {

extern const Driver dovrel_driver = {.name = "dovrel",
                                     .klass = hw::kA2d,
                                     .rev_lo = 10,
                                     .rev_hi = 10,
                                     .image = "qordovrel",
                                     .enable = &::qub_enable_dovrel,
                                     .port_setup = &mport::a2d_port<&::qub_setup_dovrel, 10, 500>,
                                     .rev_checked = true};

} // namespace qor::iom
