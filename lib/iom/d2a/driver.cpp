// The older output converters (D2A revisions 0-7), which only reset: their
// record in the module-driver table.
#include "iom/driver.h"
#include <cstdio>
#include "bus/modreg.h"
#include "device/cardport.h"
#include "hw/iom_hw.h"
#include "iom/mport.h"
#include "qub.h"

namespace qor::iom {
namespace {

int d2a_enable(QUBSTRUCT* p, int site, int) { return qub_reset_d2a(p, site); }

// A clock word from the card's synthesizer unless the module's own clock
// runs it; the port clock defaults to 5.
int d2a_port_setup(mport::Ctx& c) {
  if (c.already) return 0;
  if (!((c.flags & mport::kD2aClk) && !c.own)) {
    const int32_t w = mport::synth_word(c.rate);
    if (w == -1) return -1;
    if (c.p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "Setup D2A clock port=%d rate=%d\n", c.site, c.rate);
    qub_wmodreg(c.p, c.site, 0, int32_t(uint32_t(w) | 1u), 32);
  }
  if (c.clk < 0) {
    c.clk = 5;
    c.p->muxclk = 5;
  }
  return 0;
}

} // namespace

extern const Driver d2a_driver = {.name = "d2a",
                                  .klass = hw::kD2a,
                                  .rev_hi = 7,
                                  .image = "qord2a",
                                  .enable = &d2a_enable,
                                  .port_setup = &d2a_port_setup,
                                  .rev_checked = true};

} // namespace qor::iom
