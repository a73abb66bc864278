// The belmir waveform module (D2AWG revision 3): its enable, clock status
// and record in the module-driver table.
#include "bus/iomparts.h"
#include "bus/iomstate.h"
#include "device/cardport.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/belmir/belmir.h"
#include "iom/d2awg/d2awg.h"
#include "iom/driver.h"
#include "iom/iom.h"
#include "iom/mport.h"
#include "iom/reload.h"

namespace qor::iom {
namespace {

using namespace qor::hw;

// Belmir output on or off through its parts, with its state block; a site
// without a state block is left alone.
int belmir_enable(QUBSTRUCT* p, int site, int on) {
  int32_t* ss = iom_get_state(p, site);
  if (!ss) return 0;
  const int mode = iom_set_prt_jvm(p, site, 0);
  const bool qdrx = reinterpret_cast<const uint8_t*>(ss)[kBelmirQdrxByte] != 0;
  iom_prt_cmd(p, site, kBelmirSys, 0, 0, ss[kBelmirSysWord], 0xFF);
  if (on) {
    iom_prt_cmd(p, site, kPartMain, 0, 0, 2, 0xFF);
    if (!qdrx) iom_prt_cmd(p, site, kBelmirLink, 0, 0, 1, 0xFFFF);
    belmir_max5868_pin(p, site, int(kBelmirMutePin), (uint32_t(ss[kBelmirOptsWord]) & kBelmirOptMute) ? 1 : 0);
  } else {
    belmir_max5868_pin(p, site, int(kBelmirMutePin), 1);
    if (!qdrx) iom_prt_cmd(p, site, kBelmirLink, 0, 0, 0, 0xFFFF);
    iom_prt_cmd(p, site, kPartMain, 0, 0, 0, 0xFF);
    iom_prt_cmd(p, site, kPartMain, 0, 0, 5, 0xFF);
    iom_prt_cmd(p, site, kPartMain, 0, 0, 0, 0xFF);
  }
  iom_set_prt_jvm(p, site, mode);
  return 0;
}

int belmir_clock_status(QUBSTRUCT* p, int site) {
  iom_get_state(p, site);
  return belmir_clkstat(p, site);
}

// The image by QDRX and the module code; with QDRX its set-up and one
// enable pulse; the AWGTONE flag leaves it running a tone. The module is
// left as these steps leave it.
bool belmir_reload(Reload& r, int, int target) {
  QUBSTRUCT* p = r.p;
  constexpr int kTenMsUs = 10000;
  const bool q = target == Reload::kBoth ? p->qdrx != 0 : r.qdrx_bit(target);
  r.image(q ? "qorbelmirx_hx" : "qorbelmirx_h", target);
  r.code_load(target);
  if (q) {
    belmir_setup(p, target, 1, -16, 250000000, -100, 0);
    r.enable(target, 1);
    udelay(kTenMsUs);
    r.enable(target, 0);
  }
  r.enable(target, 0);
  if (findintflag("AWGTONE", r.cfg()) > 0) {
    belmir_setup(p, target, 1, -16, 125000000, 0, 0);
    r.enable(target, 1);
  }
  return false;
}

int belmir_port_setup(mport::Ctx& c) {
  return !c.already && belmir_setup(c.p, c.site, c.dir, mport::signed16(c), c.rate, c.gain, 0) < 0 ? -1 : 0;
}

} // namespace

// Its keys (keys.cpp).
bool belmir_set_key(const KeyArgs& k);
bool belmir_get_key(const KeyArgs& k);
bool belmir_temperature(QUBSTRUCT* p, int site, uint32_t* raw, double* deg);

extern const Driver belmir_driver = {.name = "belmir",
                                     .klass = kD2awg,
                                     .rev_lo = 3,
                                     .rev_hi = 3,
                                     .enable = &belmir_enable,
                                     .clock_status = &belmir_clock_status,
                                     .port_setup = &belmir_port_setup,
                                     .reload = &belmir_reload,
                                     .set_module_key = &d2awg_module_key,
                                     .state_id = &::getSP6id,
                                     .set_key = &belmir_set_key,
                                     .get_key = &belmir_get_key,
                                     .temperature = &belmir_temperature};

} // namespace qor::iom
