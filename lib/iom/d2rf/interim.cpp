// Interims of the d2rf module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/d2rf/d2rf.h"

extern "C" {

int d2rf_set_rffreq(module_obj*, int, int, int, double) { return qor::interim("d2rf_set_rffreq"); }
int d2rf_set_tx_attn(module_obj*, int, int) { return qor::interim("d2rf_set_tx_attn"); }
double d2rf_get_freq(QUBSTRUCT*, int) { return qor::interim("d2rf_get_freq"); }
int d2rf_get_opts(QUBSTRUCT*, int) { return qor::interim("d2rf_get_opts"); }
int d2rf_get_attn(QUBSTRUCT*, int) { return qor::interim("d2rf_get_attn"); }
int d2rf_enable(QUBSTRUCT*, int, int) { return qor::interim("d2rf_enable"); }
int d2rf_dreset(QUBSTRUCT*, int) { return qor::interim("d2rf_dreset"); }
int d2rf_implement(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("d2rf_implement"); }

} // extern "C"
