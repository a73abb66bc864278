// The torvik 10 GbE VITA-49 modules (TGVITA): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "net/modsetup.h"
#include "net/torvik/torvik.h"

namespace qor::net {
namespace {

int torvik_port_setup(iom::mport::Ctx& c) {
  const int ports = c.flag("TGPORTS", 2);
  if (tengig_done(c, c.already ? 0 : qub_setup_tgvita(c.p, c.site, c.dir, c.rate, tengig_bits(c), ports)) < 0)
    return -1;
  if (c.site == 1) tgvita_pktsize(c.p, c.site);
  return 0;
}

} // namespace

extern const iom::Driver torvik_driver = {.name = "torvik", .klass = hw::kTgVita, .both_dirs = true,
    .enable = &::qub_enable_torvik, .enable_result = true, .port_setup = &torvik_port_setup};

} // namespace qor::net
