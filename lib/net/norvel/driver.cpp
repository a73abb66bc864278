// The norvel SONET module (SONET revision 5): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "net/modsetup.h"
#include "qub.h"

namespace qor::net {
namespace {

int norvel_port_setup(iom::mport::Ctx& c) {
  if (iom::mport::series4(c.p)) sonet_pack8(c);
  return sonet_done(c, c.already ? 0 : qub_setup_norvel(c.p, c.site, c.dir, c.bits, c.rate, c.gain), true);
}

// One image for both sites, by card series.
bool norvel_reload(iom::Reload& r, int, int) {
  r.image(r.p->isY5 ? "qornorvelp5" : "qornorvelp4", iom::Reload::kBoth);
  return true;
}

} // namespace

extern const iom::Driver norvel_driver = {.name = "norvel",
                                          .klass = hw::kSonet,
                                          .both_dirs = true,
                                          .rev_lo = 5,
                                          .rev_hi = 5,
                                          .enable = &::qub_enable_norvel,
                                          .port_setup = &norvel_port_setup,
                                          .reload = &norvel_reload,
                                          .rev_checked = true};

} // namespace qor::net
