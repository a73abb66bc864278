// The pelran SONET module (SONET revision 7): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "net/modkeys.h"
#include "net/modsetup.h"
#include "net/pelran/pelran.h"

namespace qor::net {
namespace {

int pelran_port_setup(iom::mport::Ctx& c) {
  // Spans both sites only without the QDRX memory.
  return sonet_done(c, c.already ? 0 : qub_setup_pelran(c.p, c.site, c.dir, c.rate, c.gain), c.p->qdrx == 0);
}

// Its image goes to site 2.
bool pelran_reload(iom::Reload& r, int, int) {
  r.image("qorpelran", 2);
  return true;
}

} // namespace

extern const iom::Driver pelran_driver = {.name = "pelran",
                                          .klass = hw::kSonet,
                                          .both_dirs = true,
                                          .rev_lo = 7,
                                          .rev_hi = 7,
                                          .enable = &::qub_enable_pelran,
                                          .get_module_key = &::qub_pelran_getkey,
                                          .port_setup = &pelran_port_setup,
                                          .reload = &pelran_reload,
                                          .rev_checked = true,
                                          .get_key = &dump_key<&::qub_pelran_dump>};

} // namespace qor::net
