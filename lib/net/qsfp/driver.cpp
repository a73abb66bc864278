// The QSFP network modules: their record in the module-driver table.
#include "iom/driver.h"
#include "hw/iom_hw.h"
#include "iom/mport.h"
#include "net/net.h"

namespace qor::net {

namespace {

int qsfp_port_setup(iom::mport::Ctx& c) {
  return !c.already && qub_setup_qsfp(c.p, c.site, c.dir, c.bits, c.rate, int(c.flags)) < 0 ? -1 : 0;
}

// Named without a revision: the output module is revision 28 from card
// type 9 on, else 0.
int qsfp_default_rev(int code, int card_type, bool) { return code == hw::kMagQsfp && card_type >= 9 ? 28 : 0; }

} // namespace

extern const iom::Driver qsfp_driver = {.name = "qsfp",
                                        .klass = hw::kMagQsfp,
                                        .both_dirs = true,
                                        .enable = &::qub_enable_qsfp,
                                        .port_setup = &qsfp_port_setup,
                                        .unchecked = true,
                                        .default_rev = &qsfp_default_rev};

} // namespace qor::net
