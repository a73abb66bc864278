// The D2RF output module: its clock status and record in the module-driver
// table.
#include <cstdio>
#include <memory>

#include "bus/cmdmod.h"
#include "device/cardport.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/d2rf/d2rf.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"

namespace qor::iom {
namespace {

using namespace qor::hw;

// Gives the D2RF module its clock status, reset pulse, reload and port set-up, and ties them to
// the key functions in one driver record. Status and pulse run through d2rf_session, which
// allocates the module object, takes the card lock and then the module lock, runs the given
// function and unlocks. A port set-up resets the module before it implements the port.
const char* cfg(QUBSTRUCT* p) { return p->config ? p->config : ""; }

// The clock status of a D2RF site through a command-module session: 254
// without a session, 255 when the module lock fails.
int d2rf_status(QUBSTRUCT* p, int site) {
  int32_t d = 0;
  const int r = d2rf_session(p, site, "ENABLE", [&d](module_obj* o) {
    cmdcfg_ctl(o, kD2rfStatusPart, 0, 1, 1, 0, 0xFF);
    cmdcfg_bufclr(o);
    int op = 0, field = 0, arg = 0;
    cmdcfg_stat(o, kCmdCorePart, 0, &op, &field, &arg, &d);
    cmdcfg_bufclr(o);
  });
  if (r == kNoSession) return kStatusNoSession;
  if (r == kNoLock) return kStatusNoLock;
  // Bit 1 of the answer picks the pair, and bit 0 counts only with a positive PREFX. An answer of
  // 2 gives 1 with PREFX and 0 without; an answer of 0 gives 3 or 2.
  const int pre = (findintflag("PREFX", cfg(p)) > 0 && !(d & 1)) ? 1 : 0;
  return (d & 2) ? pre : pre + 2;
}

// The module's reset: part 0 register 0 pulsed through a command-module
// session.
void d2rf_pulse(QUBSTRUCT* p, int target) {
  d2rf_session(p, target, "ENABLE", [](module_obj* o) {
    cmdcfg_ctl(o, kPartMain, 0, kCmdOpRegWrite, 0, kD2rfPulseOn, kD2rfPulseMask);
    cmdcfg_delay(o, kD2rfPulseUs);
    cmdcfg_ctl(o, kPartMain, 0, kCmdOpRegWrite, 0, 0, kD2rfPulseMask);
    cmdcfg_delay(o, kD2rfPulseUs);
    cmdcfg_bufclr(o);
  });
}

// The pulse must follow the code load. Its session result is not passed on, so the return is true
// whatever the session gave.
bool d2rf_reload(Reload& r, int, int target) {
  r.image("qord2rf_h", target);
  r.code_load(target);
  d2rf_pulse(r.p, target);
  return true;
}

// Its reset, then its set-up.
int d2rf_port_setup(mport::Ctx& c) {
  QUBSTRUCT* p = c.p;
  if (c.already) return 0;
  if ((p->verbose & 3) == 3) std::printf("D2RF_SETUP: Calling Reset\n");
  // Either failure of the reset, -1 or -2, becomes -1 here, and the port is then not implemented.
  if (d2rf_dreset(p, c.site) < 0) return -1;
  if ((p->verbose & 3) == 3) std::printf("D2RF_SETUP: Calling Implement\n");
  return d2rf_implement(p, c.site, c.dir, mport::signed16(c), c.rate, c.gain, 0) < 0 ? -1 : 0;
}

} // namespace

int d2rf_session(QUBSTRUCT* p, int target, const char* what, const std::function<void(module_obj*)>& fn) {
  const module_target t{MODULE_TARGET_CMD, target, p};
  struct Free {
    void operator()(module_obj* o) const { module_free_obj(o, nullptr); }
  };
  // Declared before the card lock, so on every return the lock is released first and the object
  // freed after it.
  std::unique_ptr<module_obj, Free> obj(module_alloc_obj(kD2rfModuleType, &t, nullptr));
  if (!obj) return kNoSession;
  qor::CardLock lock(p);
  if (module_lock(obj.get(), nullptr) < 0) {
    std::printf("ERROR: %s: Command Module Lock Failed!!\n", what);
    return kNoLock;
  }
  fn(obj.get());
  module_unlock(obj.get(), nullptr);
  return 0;
}

// Its keys (keys.cpp).
bool d2rf_set_key(const KeyArgs& k);
bool d2rf_get_key(const KeyArgs& k);

// A const object at namespace scope has internal linkage by default; extern makes the record
// visible to other sources.
extern const Driver d2rf_driver = {.name = "d2rf",
                                   .klass = kD2rf,
                                   .enable = &::d2rf_enable,
                                   .clock_status = &d2rf_status,
                                   .port_setup = &d2rf_port_setup,
                                   .reload = &d2rf_reload,
                                   .set_key = &d2rf_set_key,
                                   .get_key = &d2rf_get_key};

} // namespace qor::iom
