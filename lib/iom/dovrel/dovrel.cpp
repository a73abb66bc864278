// The dovrel converter module (A2D revision 10): set-up and enable through
// module registers.
#include "qub.h"

#include "bus/modreg.h"
#include "iom/modclock.h"
#include "iom/velmor/velmor.h"

namespace {

constexpr uint32_t kRefHz = 20000000, kMaxHz = 500000000;

bool has(const QUBSTRUCT* p, const char* name) { return p->config != nullptr && findflag(name, p->config) >= 0; }

} // namespace

extern "C" {

// As revision 9 without gain and register 4: the clock code and the sample
// format share one value.
int qub_setup_dovrel(QUBSTRUCT* p, int site, int, int bits, int rate, int, int) {
  qub_wmodreg(p, site, 2, 0, 32);
  qub_wmodreg(p, site, 0, 0, 32);
  const int e = qor::iom::velmor_clock_code(p, site);
  const uint32_t v = uint32_t(e) | (bits == 16 ? 4u : 0u) | (has(p, "INVMSB") ? 8u : 0u) |
                     (has(p, "MODDEBUG") ? 0x10u : 0u) | (has(p, "LSBP") ? 0x20u : 0u);
  if (qor::iom::a2d_clock(p, site, e, v, rate, kRefHz, kMaxHz) < 0) return -1;
  udelay(100);
  return 0;
}

int qub_enable_dovrel(QUBSTRUCT* p, int site, int on) { return qor::iom::reg_enable(p, site, 2, on); }

} // extern "C"
