// The elvon converter module (AXD revision 6): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/elvon/elvon.h"
#include "iom/mport.h"

namespace qor::iom {

namespace {

// Its own set-up of both channels into channel 1.
int elvon_port_setup(mport::Ctx& c) {
  constexpr int kMHz = 1000000;
  if (!c.already && elvon_setup(c.p, c.site, -1, -16, 250 * kMHz, -30, 12) < 0) return -1;
  c.chan = 1;
  return 0;
}

} // namespace

// Its keys (keys.cpp).
bool elvon_set_key(const KeyArgs& k);
bool elvon_get_key(const KeyArgs& k);

extern const Driver elvon_driver = {.name = "elvon",
                                    .klass = hw::kAxd,
                                    .rev_lo = 6,
                                    .rev_hi = 6,
                                    .port_setup = &elvon_port_setup,
                                    .set_key = &elvon_set_key,
                                    .get_key = &elvon_get_key,
                                    .default_rev = &fixed_revision<6>};

} // namespace qor::iom
