// The elvon module's configuration record read from the card's flags.
#include "iom/elvon/cfg.h"

extern "C" {
int elvon_cfg_load(QUBSTRUCT*, int, int, elvon_cfg* cfg) {
  elvon_cfg_default(cfg);
  return -1;
}
double elvon_adc_mhz(QUBSTRUCT*) { return -1; }
}
