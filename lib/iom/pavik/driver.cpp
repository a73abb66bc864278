// The pavik converter module (A2D revision 14): its record in the
// module-driver table.
#include "bus/iomstate.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/pavik/pavik.h"

namespace qor::iom {
namespace {

int pavik_clock_status(QUBSTRUCT* p, int site) {
  iom_get_state(p, site);
  return pavik_get_clkstat(p, site);
}

} // namespace

// Its keys (keys.cpp).
bool pavik_set_key(const KeyArgs& k);
bool pavik_get_key(const KeyArgs& k);

extern const Driver pavik_driver = {.name = "pavik", .klass = hw::kA2d, .rev_lo = 14, .rev_hi = 14,
    .enable = &::pavik_enable, .clock_status = &pavik_clock_status, .set_key = &pavik_set_key, .get_key = &pavik_get_key};

} // namespace qor::iom
