// The quovin 10 GbE SDDS modules (TGSDDS): its record in the module-driver table.
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "net/modsetup.h"
#include "net/quovin/quovin.h"

namespace qor::net {
namespace {

int quovin_port_setup(iom::mport::Ctx& c) {
  const int ports = c.flag("TGPORTS", 2);
  return tengig_done(c, c.already ? 0 : qub_setup_tgsdds(c.p, c.site, c.dir, c.rate, tengig_bits(c), ports));
}

} // namespace

extern const iom::Driver quovin_driver = {.name = "quovin", .klass = hw::kTgSdds, .both_dirs = true,
    .enable = &::qub_enable_quovin, .enable_result = true, .get_module_key = &::quovin_getkey,
    .port_setup = &quovin_port_setup};

} // namespace qor::net
