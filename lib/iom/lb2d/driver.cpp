// The L-band converter modules (LB2D revisions 0-2): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/lb2d/lb2d.h"
#include "iom/mport.h"
#include "iom/reload.h"

namespace qor::iom {

namespace {

// The default set-up after a fresh image.
bool lb2d_reload(Reload& r, int, int target) {
  if (r.image("qordastra", target) >= 1) lb2d_setup(r.p, target, -1, -16, 10000000, 0, 0);
  return true;
}

int lb2d_port_setup(mport::Ctx& c) {
  if (!c.already && lb2d_setup(c.p, c.site, c.dir, mport::signed16(c), c.rate, c.gain, int(c.flags)) < 0) return -1;
  mport::range_warn(c, 10, 250);
  return 0;
}

} // namespace

// Its keys (keys.cpp).
bool lb2d_set_key(const KeyArgs& k);
bool lb2d_get_key(const KeyArgs& k);

extern const Driver lb2d_driver = {.name = "lb2d",
                                   .klass = hw::kLb2d,
                                   .rev_hi = 2,
                                   .enable = &::lb2d_enable,
                                   .port_setup = &lb2d_port_setup,
                                   .reload = &lb2d_reload,
                                   .set_key = &lb2d_set_key,
                                   .get_key = &lb2d_get_key,
                                   .default_rev = &fixed_revision<2>};

} // namespace qor::iom
