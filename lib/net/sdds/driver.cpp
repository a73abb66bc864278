// The SDDS modules: their enable and record in the module-driver table.
#include <cstdio>

#include "bus/modreg.h"
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"

namespace qor::net {
namespace {

using namespace qor::hw;

// Reset pulse, then run (on) or, for an input module, the input sync pair.
int sdds_enable(QUBSTRUCT* p, int site, int on) {
  const int code = p->mtype[site - 1];
  if (p->verbose & QUBV_PROGRESS) std::printf("SDDS Enable port=%d enable=%d\n", site, on);
  auto w = [&](int32_t v) { qub_wmodreg(p, site, kSddsCtlReg, v, 16); };
  w(kSddsReset);
  w(0);
  if (on) {
    w(kSddsRun);
    w(0);
    w(kSddsReset);
    w(1);
    w(kSddsRun);
    w(1);
  } else if (code < 0) {
    for (int i = 0; i < 2; ++i) {
      w(kSddsInputSync);
      w(kSddsSyncArg);
      udelay(kSddsSyncWaitUs);
    }
  }
  return 0;
}

} // namespace

extern const iom::Driver sdds_driver = {.name = "sdds", .klass = kSdds, .both_dirs = true, .enable = &sdds_enable};

} // namespace qor::net
