// The CDR2D module: its reset pulse on module register 0.
#include "qub.h"

#include "bus/modreg.h"

extern "C" {

int qub_reset_cdr2d(QUBSTRUCT* p, int site) {
  qub_wmodreg(p, site, 0, 1, 32);
  qub_wmodreg(p, site, 0, 0, 32);
  return 0;
}

} // extern "C"
