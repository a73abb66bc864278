// The quovin 10 GbE SDDS modules (TGSDDS): its record in the module-driver table.
#include <cstdio>
#include "hw/classcodes.h"
#include "hw/iom_hw.h"

#include "bus/modreg.h"
#include "device/cardport.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "net/modkeys.h"
#include "net/modsetup.h"
#include "net/quovin/quovin.h"

namespace qor::net {
namespace {

int quovin_port_setup(iom::mport::Ctx& c) {
  const int ports = c.flag("TGPORTS", 2);
  return tengig_done(c, c.already ? 0 : qub_setup_tgsdds(c.p, c.site, c.dir, c.rate, tengig_bits(c), ports));
}

// The image by revision; after a fresh image the PHY clocks, and the PHY
// firmware where the PHY-ready register reads 0. The register is marked
// only after a good PHY load, so that a failed one is tried again at the
// next boot.
bool quovin_reload(iom::Reload& r, int site, int) {
  constexpr int kSecondUs = 1000000, kClkSettleUs = 100000;
  QUBSTRUCT* p = r.p;
  const int rev = r.rev[site - 1];
  if (r.image(rev == 3 ? "qorsulvan" : rev == 2 ? "qorrastok" : "qortgsdds", 2) <= 0) return true;
  udelay(kSecondUs);
  quovin_reload_steps().clocks(p, 1, -1, kSecondUs, 0);
  udelay(kClkSettleUs);
  if (bus::rmodreg_value(p, 2, hw::kTgPhyReady, 32) != 0) return true;
  if (quovin_reload_steps().phy(p) < 0) {
    std::printf("AMCC Load Failed\n");
    return true;
  }
  qub_wmodreg(p, 2, hw::kTgPhyReady, int32_t(hw::kTgPhyLoaded), 32);
  return true;
}

} // namespace

QuovinReloadSteps& quovin_reload_steps() {
  static QuovinReloadSteps steps{&::qub_setup_tgsdds_clks, &::qub_initAMCC_tgsdds};
  return steps;
}

extern const iom::Driver quovin_driver = {.name = "quovin",
                                          .klass = hw::kTgSdds,
                                          .both_dirs = true,
                                          .enable = &::qub_enable_quovin,
                                          .enable_result = true,
                                          .get_module_key = &::quovin_getkey,
                                          .port_setup = &quovin_port_setup,
                                          .reload = &quovin_reload,
                                          .rev_checked = true,
                                          .get_key = &dump_key<&::qub_rastok_dump, 2>,
                                          .default_rev = &iom::fixed_revision<1>};

} // namespace qor::net
