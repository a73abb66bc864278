// The rovald converter modules (A2D revisions 15-18): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "iom/rovald/rovald.h"

namespace qor::iom {

namespace {

// It spans both sites: its image goes to site 2, then the module reset.
bool rovald_reload(Reload& r, int, int) {
  r.image("qorrovald_hh", 2);
  rovald_reset(r.p);
  return true;
}

// Set up, or, where it is already, the ports the A2DPORTS flag names: 3 or
// 5 ports use both sites.
int rovald_port_setup(mport::Ctx& c) {
  mport::a2d_mode(c);
  const int r = c.already ? c.flag("A2DPORTS", c.p->qdrx ? 4 : 2)
                          : rovald_setup(c.p, c.site, c.dir, c.bits, c.gain, double(c.rate));
  if (r == 3 || r == 5) c.word |= hw::kMcfgBoth | hw::kMcfgSite2Too | hw::kMcfgSite2;
  if (c.site == 2 && c.chan == 2) c.chan = 1;
  if (r == 3 && c.bits < 0) c.bits = -c.bits;
  return mport::a2d_range(c, r, 100, 1600);
}

} // namespace

// Its keys (keys.cpp).
bool rovald_set_key(const KeyArgs& k);
bool rovald_get_key(const KeyArgs& k);
bool rovald_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg);

extern const Driver rovald_driver = {.name = "rovald",
                                     .klass = hw::kA2d,
                                     .rev_lo = 15,
                                     .rev_hi = 18,
                                     .enable = &::rovald_enable,
                                     .port_setup = &rovald_port_setup,
                                     .reload = &rovald_reload,
                                     .rev_checked = true,
                                     .set_key = &rovald_set_key,
                                     .get_key = &rovald_get_key,
                                     .temperature = &rovald_temperature};

} // namespace qor::iom
