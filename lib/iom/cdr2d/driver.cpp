// The CDR modules, reset when their data flow stops: their record in the
// module-driver table.
#include "iom/driver.h"
#include <cstdio>
#include "bus/modreg.h"
#include "device/cardport.h"
#include "hw/iom_hw.h"
#include "iom/mport.h"
#include "iom/reload.h"
#include "qub.h"

namespace qor::iom {

namespace {

// Supplies the driver-table record through which the CDR modules are reloaded, set up for input
// and reset. The reload picks the image by the sign of the site's code, with sites counted from 1.
// Port set-up sends a run of words to module register 0, so their order matters.
bool cdr2d_reload(Reload& r, int site, int target) {
  r.image(r.code[site - 1] < 0 ? "qorcdr2d" : "qord2cdr", target);
  return true;
}

// Input only: the data-rate mode by the doubled rate.
int cdr2d_port_setup(mport::Ctx& c) {
  if (c.already) return 0;
  if (c.dir > 0) {
    std::printf("D2CDR output not supported \n");
    return -1;
  }
  auto wr = [&](uint32_t v) { qub_wmodreg(c.p, c.site, 0, int32_t(v), 32); };
  wr(1);
  wr(0);
  // The windows apply to twice the rate: 60e6 doubles to 120e6 and takes mode 2, 30e6 doubles to
  // 60e6 and takes mode 34, while 40e6 gives 80e6, which lies between them.
  const double d = 2.0 * c.rate;
  int mode = 0;
  if (d >= 93.75e6 && d <= 156.25e6) mode = 2;
  else if (d >= 46.88e6 && d <= 78.12e6) mode = 34;
  if (mode == 0) {
    std::printf("Data Rate Not SOFTWARE Supported!\n");
    std::printf("Acceptable Data Rate 1 =  46.88MHz <= rate <= 50.2MHz  OR\n");
    std::printf("Acceptable Data Rate 2 =  23.5MHz <= rate <= 39.12MHz\n");
    return 0;
  }
  for (uint32_t v : {2u, uint32_t(mode), 1u, 1u}) wr(v);
  return 0;
}

} // namespace

extern const Driver cdr2d_driver = {.name = "cdr2d",
                                    .klass = hw::kMagCdr,
                                    .both_dirs = true,
                                    .enable = &reset_when_stopped<&::qub_reset_cdr2d>,
                                    .port_setup = &cdr2d_port_setup,
                                    .reload = &cdr2d_reload};

} // namespace qor::iom
