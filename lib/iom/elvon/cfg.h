// The elvon module's configuration record read from the card's flags.
#pragma once

#include "part/mxfe_cfg.h"
#include "part/mxfe_clock.h"
#include "part/mxfe_solve.h"
#include "qub.h"

extern "C" {
// Defaults, then the flags of the card's configuration string; the number
// of flags found. The port is not used. A value that does not fit its field
// is refused with a message naming the flag (the default stays).
int elvon_cfg_load(QUBSTRUCT* card, int port, int rate_hz, elvon_cfg* cfg);
// The configured ADC clock in MHz.
double elvon_adc_mhz(QUBSTRUCT* card);
}
