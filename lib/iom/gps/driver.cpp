// The GPS modules: its record in the module-driver table.
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "iom/driver.h"
#include "iom/gps/gps.h"
#include "iom/reload.h"

namespace qor::iom {

namespace {

// The input module: the image by the module's revision, to its own site;
// the set-up after a fresh image or where none was loaded before.
bool gps_reload(Reload& r, int site, int) {
  if (r.code[site - 1] != hw::kGps) return true;
  QUBSTRUCT* p = r.p;
  const int lr = r.image(qub_getGPSrev(p, site) == 2 ? "qorgpsx_d" : "qorgps_d", site);
  if (lr != 0 || r.crc[site - 1] == 0) qub_setup_gps(p, site);
  return true;
}

} // namespace

// Its keys (keys.cpp).
bool gps_set_key(const KeyArgs& k);
bool gps_get_key(const KeyArgs& k);

extern const Driver gps_driver = {.name = "gps",
                                  .klass = hw::kGps,
                                  .both_dirs = true,
                                  .reload = &gps_reload,
                                  .reload_apart = 1,
                                  .set_key = &gps_set_key,
                                  .get_key = &gps_get_key};

} // namespace qor::iom
