// The D2PSE output module: its reset, always on port 2 (its image lives there).
#include "qub.h"

#include "bus/modreg.h"

extern "C" {

int qub_reset_d2pse(QUBSTRUCT* p, int) {
  qub_wmodreg(p, 2, 0, 0, 32);
  qub_wmodreg(p, 2, 1, 0, 32);
  return 0;
}

} // extern "C"
