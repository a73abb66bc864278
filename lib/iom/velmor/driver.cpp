// The velmor converter module (A2D revision 9): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/velmor/velmor.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool velmor_set_key(const KeyArgs& k);

extern const Driver velmor_driver = {.name = "velmor",
                                     .klass = hw::kA2d,
                                     .rev_lo = 9,
                                     .rev_hi = 9,
                                     .image = "qorvelmor",
                                     .enable = &::qub_enable_velmor,
                                     .port_setup = &mport::a2d_port<&::qub_setup_velmor, 10, 250>,
                                     .rev_checked = true,
                                     .set_key = &velmor_set_key};

} // namespace qor::iom
