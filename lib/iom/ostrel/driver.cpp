// The ostrel converter module (A2D revision 13): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/ostrel/ostrel.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool ostrel_set_key(const KeyArgs& k);
bool ostrel_get_key(const KeyArgs& k);

// The port set-up sets the mode bits, runs qub_setup_ostrel unless the module is set up already,
// then checks the rate against 40 to 250 MHz. The explicit extern matters: a namespace-scope const
// would otherwise be local to this file and the driver table could not link to it.
extern const Driver ostrel_driver = {.name = "ostrel",
                                     .klass = hw::kA2d,
                                     .rev_lo = 13,
                                     .rev_hi = 13,
                                     .image = "qorostrel",
                                     .enable = &::qub_enable_ostrel,
                                     .port_setup = &mport::a2d_port<&::qub_setup_ostrel, 40, 250>,
                                     .rev_checked = true,
                                     .set_key = &ostrel_set_key,
                                     .get_key = &ostrel_get_key};

} // namespace qor::iom
