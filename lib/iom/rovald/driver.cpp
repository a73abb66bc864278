// The rovald converter modules (A2D revisions 15-18): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/rovald/rovald.h"

namespace qor::iom {

// Its keys (keys.cpp).
bool rovald_set_key(const KeyArgs& k);
bool rovald_get_key(const KeyArgs& k);
bool rovald_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg);

extern const Driver rovald_driver = {.name = "rovald", .klass = hw::kA2d, .rev_lo = 15, .rev_hi = 18,
    .enable = &::rovald_enable, .set_key = &rovald_set_key, .get_key = &rovald_get_key, .temperature = &rovald_temperature};

} // namespace qor::iom
