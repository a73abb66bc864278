// Interims of the d2awg module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/d2awg/d2awg.h"

extern "C" {

int d2awg_set_attn(QUBSTRUCT*, int, int) { return qor::interim("d2awg_set_attn"); }
int d2awg_set_clat(QUBSTRUCT*, int, int32_t) { return qor::interim("d2awg_set_clat"); }
int qub_enable_d2awg(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_d2awg"); }
int qub_setup_d2awg(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_d2awg"); }

} // extern "C"
