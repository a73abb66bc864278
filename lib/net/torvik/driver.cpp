// The torvik 10 GbE VITA-49 modules (TGVITA): its record in the module-driver table.
#include "bus/modreg.h"
#include "device/cardport.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "net/modsetup.h"
#include "net/torvik/torvik.h"

namespace qor::net {
namespace {

int torvik_port_setup(iom::mport::Ctx& c) {
  const int ports = c.flag("TGPORTS", 2);
  // When c.already is set, the module set-up is skipped and a 0 goes to tengig_done in its place,
  // so both cases share the same finish. A negative result there fails the port before the packet
  // size is touched.
  if (tengig_done(c, c.already ? 0 : qub_setup_tgvita(c.p, c.site, c.dir, c.rate, tengig_bits(c), ports)) < 0)
    return -1;
  if (c.site == 1) tgvita_pktsize(c.p, c.site);
  return 0;
}

// After a fresh image: the clocks, then the header registers cleared.
bool torvik_reload(iom::Reload& r, int, int) {
  constexpr int kSecondUs = 1000000;
  // No image loaded still returns true, but leaves the clocks and header registers as they were.
  if (r.image("qortgvita", 2) <= 0) return true;
  udelay(kSecondUs);
  torvik_reload_steps().clocks(r.p);
  // The end register is included in the clear.
  for (int32_t reg = hw::kTgVitaClear; reg <= hw::kTgVitaClearEnd; ++reg) qub_wmodreg(r.p, 1, reg, 0, 32);
  return true;
}

} // namespace

// The static is built on the first call and handed out by reference, so a caller that changes a
// step changes it for every later reload.
TorvikReloadSteps& torvik_reload_steps() {
  static TorvikReloadSteps steps{&::qub_setup_tgvita_clks};
  return steps;
}

// A namespace-scope const is local to its source file by default; extern lets other files link to
// this record.
extern const iom::Driver torvik_driver = {.name = "torvik",
                                          .klass = hw::kTgVita,
                                          .both_dirs = true,
                                          .enable = &::qub_enable_torvik,
                                          .enable_result = true,
                                          .port_setup = &torvik_port_setup,
                                          .reload = &torvik_reload,
                                          .rev_checked = true,
                                          .set_key = &torvik_set_key,
                                          .get_key = &torvik_get_key,
                                          .default_rev = &iom::fixed_revision<1>};

} // namespace qor::net
