// The lumbra converter module (A2D revision 11), which spans both sites and
// is driven through site 2: its record in the module-driver table.
#include "iom/driver.h"
#include <cstdio>
#include "hw/classcodes.h"
#include "iom/lumbra/lumbra.h"
#include "iom/mport.h"
#include "iom/reload.h"

namespace qor::iom {
namespace {

int lumbra_enable(QUBSTRUCT* p, int, int on) { return qub_enable_lumbra(p, 2, on); }

// It spans both sites: its image goes to site 2.
bool lumbra_reload(Reload& r, int, int) {
  r.image("qorlumbra", 2);
  return true;
}

// It spans both sites and is set up on site 2, at 8 bits.
int lumbra_port_setup(mport::Ctx& c) {
  constexpr int kMHz = 1000000;
  mport::a2d_mode(c);
  const int r = c.already ? 0 : qub_setup_lumbra(c.p, 2, c.dir, 8, c.rate, c.gain, int(c.flags));
  if (r >= 0 && c.rate < 200 * kMHz && c.p->tcmode != 0)
    std::printf("Warn: lumbra has degraded 1-PPS timecode performance below 200MHz sample rate\n");
  mport::both_sites(c);
  return mport::a2d_range(c, r, 100, 1500);
}

} // namespace

extern const Driver lumbra_driver = {.name = "lumbra",
                                     .klass = hw::kA2d,
                                     .rev_lo = 11,
                                     .rev_hi = 11,
                                     .enable = &lumbra_enable,
                                     .port_setup = &lumbra_port_setup,
                                     .reload = &lumbra_reload,
                                     .rev_checked = true};

} // namespace qor::iom
