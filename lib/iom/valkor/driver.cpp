// The valkor modules (ES2D and D2ES): its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "iom/valkor/valkor.h"

namespace qor::iom {

namespace {

// Sites count from 1, the arrays from 0. Only revision 1 requests an image, picked by the sign of
// the module code; other revisions request none and still return true.
bool valkor_reload(Reload& r, int site, int target) {
  if (r.rev[site - 1] == 1) r.image(r.code[site - 1] < 0 ? "qoryostel" : "qorambrel", target);
  return true;
}

// The whole && chain is the condition, so -1 needs a fresh port, revision 1 and a failed set-up.
int valkor_port_setup(mport::Ctx& c) {
  return !c.already && c.rev == 1 && qub_setup_valkor(c.p, c.site, c.dir, c.rate) < 0 ? -1 : 0;
}

} // namespace

// The record gives no revision bounds, so the two hooks test the revision themselves.
extern const Driver valkor_driver = {.name = "valkor",
                                     .klass = hw::kMagEs,
                                     .both_dirs = true,
                                     .enable = &::qub_enable_valkor,
                                     .port_setup = &valkor_port_setup,
                                     .reload = &valkor_reload};

} // namespace qor::iom
