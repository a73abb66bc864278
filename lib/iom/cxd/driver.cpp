// The CXD modules: its record in the module-driver table.
#include "iom/driver.h"
#include <cstdio>
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "qub.h"

namespace qor::iom {

namespace {

// Only the input module has an image.
bool cxd_reload(Reload& r, int site, int target) {
  if (r.code[site - 1] == hw::kCxd) r.image("qorcxd", target);
  return true;
}

// Input only.
int cxd_port_setup(mport::Ctx& c) {
  if (c.dir > 0) {
    std::printf("CXD output not supported yet\n");
    return -1;
  }
  return !c.already && qub_setup_cxd(c.p, c.site, c.dir, c.rate, c.gain) < 0 ? -1 : 0;
}

} // namespace

// Its keys (keys.cpp).
bool cxd_set_key(const KeyArgs& k);

extern const Driver cxd_driver = {.name = "cxd",
                                  .klass = hw::kCxd,
                                  .both_dirs = true,
                                  .port_setup = &cxd_port_setup,
                                  .reload = &cxd_reload,
                                  .set_key = &cxd_set_key};

} // namespace qor::iom
