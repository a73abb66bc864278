// The waveform output modules (D2AWG revisions without a family of their
// own): their record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/d2awg/d2awg.h"

namespace qor::iom {

extern const Driver d2awg_driver = {.name = "d2awg", .klass = hw::kD2awg, .enable = &::qub_enable_d2awg};

} // namespace qor::iom
