// The kalvan SONET modules (SONET revisions 0-1): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "net/modsetup.h"
#include "qub.h"

namespace qor::net {
namespace {

// sonet_pack8 runs even for a port already set up; only the register set-up is skipped then.
// sonet_done gets that result, or 0 for a skipped set-up, and decides what the caller sees.
int kalvan_port_setup(iom::mport::Ctx& c) {
  sonet_pack8(c);
  return sonet_done(c, c.already ? 0 : qub_setup_sonet(c.p, c.site, c.dir, c.bits, c.rate, c.gain), true);
}

// The image is requested for revisions 0 and 1 only, though the hook returns true for others too.
bool kalvan_reload(iom::Reload& r, int site, int target) {
  const int rev = r.rev[site - 1];
  if (rev == 0 || rev == 1) r.image("qorsonet", target);
  return true;
}

} // namespace

// No rev_lo is given, so it keeps the default of Driver.
extern const iom::Driver kalvan_driver = {.name = "kalvan",
                                          .klass = hw::kSonet,
                                          .both_dirs = true,
                                          .rev_hi = 1,
                                          .enable = &iom::reset_when_stopped<&::qub_reset_kalvan>,
                                          .port_setup = &kalvan_port_setup,
                                          .reload = &kalvan_reload,
                                          .rev_checked = true};

} // namespace qor::net
