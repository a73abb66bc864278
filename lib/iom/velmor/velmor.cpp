// The velmor converter module (A2D revision 9): set-up and enable through
// module registers.
#include "iom/velmor/velmor.h"

#include <cmath>

#include "bus/modreg.h"
#include "iom/modclock.h"

namespace {

constexpr int kGainMax = 127;
constexpr uint32_t kRefHz = 10000000, kMaxHz = 250000000;

void wr(QUBSTRUCT* p, int site, int32_t reg, uint32_t v) { qub_wmodreg(p, site, reg, int32_t(v), 32); }
bool has(const QUBSTRUCT* p, const char* name) { return p->config != nullptr && findflag(name, p->config) >= 0; }

} // namespace

namespace qor::iom {

// The gain code of a gain in dB: 18 at 0 dB, doubling every 6 dB, held to
// 0 ... 127 before it becomes an integer.
int velmor_gain_code(int gain) {
  const double x = std::pow(2.0, gain / 6.0) * 18.0;
  if (!(x < kGainMax)) return kGainMax;
  return x < 0 ? 0 : int(x);
}

// The clock code of the MUXCLK letter: 3 the module's own clock, 2 the
// C input, 1 the PLL from PREFX, 0 the PLL from its own reference.
int velmor_clock_code(const QUBSTRUCT* p, int site) {
  const char m = muxclk_letter(p);
  if (m == 0) return 3;
  if (m == 'P') return has(p, "PREFX") ? 1 : 0;
  if ((m == 'A' && site == 1) || (m == 'B' && site == 2) || m == 'N') return 3;
  if (m == 'C') return 2;
  muxclk_refused(m, site, "C,P,or P w/flag PREFX");
  return 3;
}

// The PLL from ref Hz at most max Hz for clock codes 0 and 1, after
// register 0 takes the mode 2v + 1; else register 0 <- 2v. 0, or -1.
int a2d_clock(QUBSTRUCT* p, int site, int e, uint32_t v, int rate, uint32_t ref, uint32_t max) {
  if (e == 2 || e == 3) {
    wr(p, site, 0, 2 * v);
    return 0;
  }
  return enhancedpll_load(p, site, rate, ref, max, 2 * v + 1);
}

} // namespace qor::iom

extern "C" {

int qub_setup_velmor(QUBSTRUCT* p, int site, int, int bits, int rate, int gain, int) {
  const int c = qor::iom::velmor_gain_code(gain);
  wr(p, site, 2, 0);
  wr(p, site, 0, 0);
  const int e = qor::iom::velmor_clock_code(p, site);
  wr(p, site, 4,
     (bits == 16 ? 8u : 0u) | (has(p, "INVMSB") ? 0x10u : 0u) | (has(p, "MODDEBUG") ? 0x20u : 0u) |
         (has(p, "LSBP") ? 0x40u : 0u));
  if (qor::iom::a2d_clock(p, site, e, uint32_t(e), rate, kRefHz, kMaxHz) < 0) return -1;
  udelay(100);
  wr(p, site, 2, uint32_t(2 * c + 1));
  udelay(10000);
  return 0;
}

int qub_enable_velmor(QUBSTRUCT* p, int site, int on) { return qor::iom::reg_enable(p, site, 3, on); }

} // extern "C"
