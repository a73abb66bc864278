// The lumbra converter module (A2D revision 11), which spans both sites and
// is driven through site 2: its record in the module-driver table.
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/lumbra/lumbra.h"

namespace qor::iom {
namespace {

int lumbra_enable(QUBSTRUCT* p, int, int on) { return qub_enable_lumbra(p, 2, on); }

} // namespace

extern const Driver lumbra_driver = {.name = "lumbra", .klass = hw::kA2d, .rev_lo = 11, .rev_hi = 11,
    .enable = &lumbra_enable};

} // namespace qor::iom
