// The corvil L-band module (LB2D revision 3): its enable, clock status and
// record in the module-driver table.
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/corvil/corvil.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"

namespace qor::iom {
namespace {

using namespace qor::hw;

// The data path control (part 0) on or off.
int corvil_enable(QUBSTRUCT* p, int site, int on) {
  const int mode = iom_set_prt_jvm(p, site, 0);
  iom_prt_cmd(p, site, kPartMain, 0, 0, on > 0 ? kCorvilOn : 0, int32_t(0xFFFFFFFF));
  iom_set_prt_jvm(p, site, mode);
  return 0;
}

// No state block reads as a failed lock.
int corvil_clock_status(QUBSTRUCT* p, int site) {
  int32_t* ss = iom_get_state(p, site);
  return ss ? corvil_clkstat(p, site, ss) : kStatusNoLock;
}

bool corvil_reload(Reload& r, int, int target) {
  r.image("qorcorvilx_h", target);
  r.code_load(target);
  corvil_setup(r.p, target, -1, -16, 10000000, 0, 0);
  return true;
}

int corvil_port_setup(mport::Ctx& c) {
  if (!c.already && corvil_setup(c.p, c.site, c.dir, mport::signed16(c), c.rate, c.gain, 0) < 0) return -1;
  mport::range_warn(c, 10, 250);
  return 0;
}

} // namespace

// Its keys (keys.cpp).
bool corvil_set_key(const KeyArgs& k);
bool corvil_get_key(const KeyArgs& k);

extern const Driver corvil_driver = {.name = "corvil",
                                     .klass = kLb2d,
                                     .rev_lo = 3,
                                     .rev_hi = 3,
                                     .enable = &corvil_enable,
                                     .clock_status = &corvil_clock_status,
                                     .port_setup = &corvil_port_setup,
                                     .reload = &corvil_reload,
                                     .set_key = &corvil_set_key,
                                     .get_key = &corvil_get_key};

} // namespace qor::iom
