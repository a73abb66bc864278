// The older output converters (D2A revisions 0-7), which only reset: their
// record in the module-driver table.
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/d2a/d2a.h"

namespace qor::iom {
namespace {

int d2a_enable(QUBSTRUCT* p, int site, int) { return qub_reset_d2a(p, site); }

} // namespace

extern const Driver d2a_driver = {.name = "d2a", .klass = hw::kD2a, .rev_hi = 7, .enable = &d2a_enable};

} // namespace qor::iom
