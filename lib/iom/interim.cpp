// Interims of the module layer's framework and of the line modules its port
// set-up still reaches directly: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "iom/iom.h"

extern "C" {

int qub_setup_sonet(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_sonet"); }
int qub_setup_norvel(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_norvel"); }
int tgvita_pktsize(QUBSTRUCT*, int) { return qor::interim("tgvita_pktsize"); }
int calc_enhancedpll_values(uint32_t, uint32_t, uint32_t, uint32_t*) { return qor::interim("calc_enhancedpll_values"); }

} // extern "C"
