// The waveform output modules (D2AWG revisions without a family of their
// own): their record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/d2awg/d2awg.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"

namespace qor::iom {

namespace {

// The image by revision; revision 2 gets its default set-up where the IOC
// does not serve the port.
bool d2awg_reload(Reload& r, int site, int target) {
  const int rev = r.rev[site - 1];
  if (rev == 1) {
    r.image("qorvadrin", target);
  } else if (rev == 2) {
    r.image("qoryarvo", target);
    if (r.ioc == 0) qub_setup_d2awg(r.p, target, 1, -16, 125000000, 0, 0);
  }
  return true;
}

int d2awg_port_setup(mport::Ctx& c) {
  return !c.already && qub_setup_d2awg(c.p, c.site, c.dir, c.bits, c.rate, c.gain, int(c.flags)) < 0 ? -1 : 0;
}

} // namespace

// Its keys (keys.cpp).
bool d2awg_set_key(const KeyArgs& k);
bool d2awg_get_key(const KeyArgs& k);

extern const Driver d2awg_driver = {.name = "d2awg",
                                    .klass = hw::kD2awg,
                                    .enable = &::qub_enable_d2awg,
                                    .port_setup = &d2awg_port_setup,
                                    .reload = &d2awg_reload,
                                    .set_module_key = &d2awg_module_key,
                                    .set_key = &d2awg_set_key,
                                    .get_key = &d2awg_get_key,
                                    .default_rev = &fixed_revision<2>};

} // namespace qor::iom
