// The older D2A modules: their reset through module register 0.
#include "qub.h"

#include "bus/modreg.h"

extern "C" {

int qub_reset_d2a(QUBSTRUCT* p, int site) {
  qub_wmodreg(p, site, 0, 0, 32);
  return 0;
}

} // extern "C"
