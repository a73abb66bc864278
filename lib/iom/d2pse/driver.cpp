// The D2PSE output module, reset when its data flow stops: its record in
// the module-driver table.
#include "iom/driver.h"
#include <cstdio>
#include "bus/modreg.h"
#include "device/cardport.h"
#include "hw/iom_hw.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "qub.h"

namespace qor::iom {

namespace {

// Its image goes to site 2.
bool d2pse_reload(Reload& r, int, int) {
  r.image("qord2pse", 2);
  return true;
}

// 8-bit samples go as 16-bit ones at half the rate; the gain word to both
// registers of site 2.
int d2pse_port_setup(mport::Ctx& c) {
  if (c.bits == 8 || c.bits == -8) {
    c.rate /= 2;
    c.bits = 16;
  }
  if (c.already) return 0;
  const int32_t v = int32_t((uint32_t(2 * c.gain) & 0x1Fu) | 1u);
  for (int32_t w : {0, v}) {
    qub_wmodreg(c.p, 2, 0, w, 32);
    qub_wmodreg(c.p, 2, 1, w, 32);
  }
  if (c.p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Setup D2PSE port=%d cfgbits=%d\n", c.site, 1);
  return 0;
}

} // namespace

extern const Driver d2pse_driver = {.name = "d2pse",
                                    .klass = hw::kD2pse,
                                    .enable = &reset_when_stopped<&::qub_reset_d2pse>,
                                    .port_setup = &d2pse_port_setup,
                                    .reload = &d2pse_reload};

} // namespace qor::iom
