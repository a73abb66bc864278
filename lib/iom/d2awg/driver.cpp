// The waveform output modules (D2AWG revisions without a family of their
// own): their record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/d2awg/d2awg.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool d2awg_set_key(const KeyArgs& k);
bool d2awg_get_key(const KeyArgs& k);

extern const Driver d2awg_driver = {.name = "d2awg", .klass = hw::kD2awg, .enable = &::qub_enable_d2awg, .set_key = &d2awg_set_key, .get_key = &d2awg_get_key};

} // namespace qor::iom
