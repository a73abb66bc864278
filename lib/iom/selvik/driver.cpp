// The selvik converter module (A2D revision 20), one module over both
// sites: its enable, clock status and record in the module-driver table.
#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "hw/modclass.h"
#include "iom/driver.h"
#include "iom/selvik/selvik.h"

namespace qor::iom {
namespace {

using namespace qor::hw;

// The card status word of a site (base | 0x7FFC, plus the site).
int32_t card_status_word(QUBSTRUCT* p, int site) {
  return qub_acmd(p, kCmdRead, int32_t(uint32_t(p->cbase) | uint32_t(kCardStatusWord + site)), 0, 4);
}

// The data path control (part 0) on, or off unless the other site is still set up; the module's
// commands run through site 1.
int selvik_enable(QUBSTRUCT* p, int site, int on) {
  if (on) selvik_wr(p, 1, kPartMain, 0, 0, kSelvikOn, 0xFFFF);
  else if (card_status_word(p, 3 - site) == 0) selvik_wr(p, 1, kPartMain, 0, 0, kSelvikOff, 0xFFFF);
  iom_exec(p, 1);
  if (!on && p->nxcvr > 0) doXcvrFunc(p, "FREQ", 0.0);
  return 0;
}

int selvik_clock_status(QUBSTRUCT* p, int site) {
  iom_get_state(p, 1);
  return selvik_get_clkstat(p, site);
}

} // namespace

// Its keys (keys.cpp).
bool selvik_set_key(const KeyArgs& k);
bool selvik_get_key(const KeyArgs& k);
bool selvik_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg);

extern const Driver selvik_driver = {.name = "selvik", .klass = kA2d, .rev_lo = 20, .rev_hi = 20,
    .enable = &selvik_enable, .clock_status = &selvik_clock_status, .set_key = &selvik_set_key, .get_key = &selvik_get_key, .temperature = &selvik_temperature};

} // namespace qor::iom
