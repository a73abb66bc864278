// The selvik converter module (A2D revision 20), one module over both
// sites: its enable, clock status and record in the module-driver table.
#include "bus/iomblock.h"
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "bus/modclass.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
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

// Site 1 holds it: the image by card and QDRX, the module code, and the
// default set-up after a fresh image.
bool selvik_reload(Reload& r, int, int) {
  QUBSTRUCT* p = r.p;
  const char* name = isZarvik(p) ? "qorselvikxo_hh" : p->qdrx != 0 ? "qorselvikx_hh" : "qorselvikx_hh6";
  const int lr = r.image(name, 1);
  r.code_load(1);
  if (lr != 0) selvik_setup(p, 1, -1, -16, 250000000, -30, 0);
  return true;
}

// Set up (with its RF gain), or, where it is already, the ports the
// A2DPORTS flag names: 3 or 5 ports use both sites.
int selvik_port_setup(mport::Ctx& c) {
  QUBSTRUCT* p = c.p;
  mport::a2d_mode(c);
  const int r = c.already ? c.flag("A2DPORTS", 2) : selvik_setup(p, c.site, c.dir, c.bits, c.rate, 0, int(c.flags));
  if (r >= 0 && !(c.flags & mport::kAlreadySetUp)) selvik_setkeyl(p, c.site, KEY_RFGAIN, c.flag("RFGAIN", c.gain));
  if (r == 3 || r == 5) c.word |= hw::kMcfgBoth | hw::kMcfgSite2Too | hw::kMcfgSite2;
  if (c.site == 2 && qub_dmaqueue(p, -1, 0) != 1) c.word |= hw::kMcfgSite2Too;
  if (c.site == 2 && c.chan == 2 && r == 5) c.chan = 1;
  return mport::a2d_range(c, r, 100, 3000);
}

} // namespace

// Its keys (keys.cpp).
bool selvik_set_key(const KeyArgs& k);
bool selvik_get_key(const KeyArgs& k);
bool selvik_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg);

extern const Driver selvik_driver = {.name = "selvik",
                                     .klass = kA2d,
                                     .rev_lo = 20,
                                     .rev_hi = 20,
                                     .enable = &selvik_enable,
                                     .clock_status = &selvik_clock_status,
                                     .port_setup = &selvik_port_setup,
                                     .reload = &selvik_reload,
                                     .rev_checked = true,
                                     .set_key = &selvik_set_key,
                                     .get_key = &selvik_get_key,
                                     .temperature = &selvik_temperature};

} // namespace qor::iom
