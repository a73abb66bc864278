// The waveform output modules (D2AWG, except belmir): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/iom.h"

namespace qor::iom {

extern const Driver d2awg_driver = {.name = "d2awg", .klass = hw::kD2awg, .enable = &::qub_enable_d2awg};

} // namespace qor::iom
