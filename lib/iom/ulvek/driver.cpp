// The ulvek output converter (D2A revision 9): its record in the module-driver table.
#include "iom/driver.h"
#include <cstdio>
#include "bus/modreg.h"
#include "device/cardport.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/iom.h"
#include "iom/modclock.h"
#include "iom/mport.h"
#include "qub.h"

namespace qor::iom {

namespace {

constexpr int kMHz = 1000000;
// Register 0 takes the clock and format word. Register 2 is the one qub_enable_ulvek switches.
constexpr int32_t kReg0 = 0, kReg2 = 2;

void wr(mport::Ctx& c, int32_t reg, uint32_t v) { qub_wmodreg(c.p, c.site, reg, int32_t(v), 32); }
bool on(const mport::Ctx& c, const char* name) { return c.flag(name, 0) > 0; }

// Its own PLL, or a clock mode.
int ulvek_port_setup(mport::Ctx& c) {
  // A port that is already set up keeps its registers untouched.
  if (c.already) return 0;
  // Both registers are cleared before the flags are looked at, so a refused rate below leaves them
  // at zero.
  wr(c, kReg2, 0);
  wr(c, kReg0, 0);
  char mux[QUB_FLAGVAL] = "";
  // Without a MUXCLK value the letter is 0, which ends in the same m = 3 as N.
  const char letter = findstrflagn("MUXCLK", c.cfg(), mux, sizeof mux, 1) > 0 ? mux[0] : 0;
  int m = 3;
  int ref = 20 * kMHz;
  if (letter == 'P' && c.has("PREFX")) {
    m = 1;
    ref = c.flag("PREFX", 0);
    // A PREFX value below 2 counts as 10 MHz.
    if (ref < 2) ref = 10 * kMHz;
    // Only a reference of exactly 10 MHz has this limit, and a rate of exactly 250 MHz still
    // passes. Other references are held only by the 500 MHz maximum given to the PLL load.
    if (ref == 10 * kMHz && c.rate > 250 * kMHz) {
      std::printf("\nERROR: Using 10MHz Reference Maximum Rate Clock Rate is 250MHz\n");
      std::printf("OPTIONS: 1) Lower Clock Rate To Below 250MHz\n");
      std::printf("         2) Supply 20MHz Ref, Use Flag PREFX=20000000, Then Maximum Clock Rate = %dMHz\n\n", 500);
      return -1;
    }
  } else if (letter == 'P') {
    m = 0;
  } else if ((letter == 'A' && c.site == 1) || (letter == 'B' && c.site == 2) || letter == 'N' || letter == 0) {
    // A belongs to site 1 and B to site 2. The other site's letter falls through to the message,
    // then gets m = 3 too.
    m = 3;
  } else if (letter == 'C') {
    m = 2;
  } else {
    std::printf("Illegal MUXCLK=%c flag - ignored\n", letter);
    std::printf("Allowable Clock Choices: MUXCLK=%sC,P,or P w/flag PREFX\n", c.site == 1 ? "A," : "B,");
    m = 3;
  }
  // For example, plain P with 16 bits and INVMSB gives 0 + 4 + 8 = 12, so the PLL load gets the
  // mode word 25.
  const uint32_t cfg = uint32_t(m) | (c.bits == 16 || c.bits == -16 ? 4u : 0u) | (on(c, "INVMSB") ? 8u : 0u) |
                       (on(c, "MODDEBUG") ? 16u : 0u);
  // Bit 1 of m is set for 2 and 3, which use no PLL: bit 0 of register 0 stays clear. Codes 0 and
  // 1 set it through 2 * cfg + 1.
  if (m & 2) {
    wr(c, kReg0, 2 * cfg);
    udelay(100);
    return 0;
  }
  if (qor::iom::enhancedpll_load(c.p, c.site, c.rate, uint32_t(ref), 500u * kMHz, 2 * cfg + 1) < 0) return -1;
  udelay(100);
  return 0;
}

} // namespace

extern const Driver ulvek_driver = {.name = "ulvek",
                                    .klass = hw::kD2a,
                                    .rev_lo = 9,
                                    .rev_hi = 9,
                                    .image = "qorulvek",
                                    .enable = &::qub_enable_ulvek,
                                    .port_setup = &ulvek_port_setup,
                                    .rev_checked = true};

} // namespace qor::iom
