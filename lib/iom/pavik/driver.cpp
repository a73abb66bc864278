// The pavik converter module (A2D revision 14): its record in the
// module-driver table.
#include "bus/iomstate.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/pavik/pavik.h"
#include "iom/reload.h"

namespace qor::iom {
namespace {

int pavik_clock_status(QUBSTRUCT* p, int site) {
  iom_get_state(p, site);
  return pavik_get_clkstat(p, site);
}

// The image for the site's SoC load letter, the module code and the
// default set-up.
bool pavik_reload(Reload& r, int site, int target) {
  r.image(r.soc(site) == 'H' ? "qorpavik_h" : "qorpavik_d", target);
  r.code_load(target);
  pavik_setup(r.p, target, 0);
  return true;
}

// Real samples above the A2DTRANS rate on a 'D' site go complex.
int pavik_port_setup(mport::Ctx& c) {
  constexpr int kMHz = 1000000;
  QUBSTRUCT* p = c.p;
  mport::a2d_mode(c);
  if (c.bits > 0 && p->socletter[c.site - 1] == 'D' && c.rate > c.flag("A2DTRANS", 125) * kMHz)
    c.word |= hw::kMcfgComplex;
  int r = 0;
  if (!c.already) r = pavik_setup(p, c.site, int(c.flags | ((c.word & hw::kMcfgComplex) ? mport::kDual : 0u)));
  return mport::a2d_range(c, r, 1, 250);
}

} // namespace

// Its keys (keys.cpp).
bool pavik_set_key(const KeyArgs& k);
bool pavik_get_key(const KeyArgs& k);

extern const Driver pavik_driver = {.name = "pavik",
                                    .klass = hw::kA2d,
                                    .rev_lo = 14,
                                    .rev_hi = 14,
                                    .enable = &::pavik_enable,
                                    .clock_status = &pavik_clock_status,
                                    .port_setup = &pavik_port_setup,
                                    .reload = &pavik_reload,
                                    .rev_checked = true,
                                    .setkey = &::pavik_setkey,
                                    .set_key = &pavik_set_key,
                                    .get_key = &pavik_get_key};

} // namespace qor::iom
