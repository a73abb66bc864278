// Interims of the rfxd module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/rfxd/rfxd.h"

extern "C" {

int rfxd_set_freq(QUBSTRUCT*, int, double) { return qor::interim("rfxd_set_freq"); }
int rfxd_set_gain(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_gain"); }
int rfxd_set_bw(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_bw"); }
int rfxd_set_opts(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_opts"); }
int rfxd_agc_update(QUBSTRUCT*, int) { return qor::interim("rfxd_agc_update"); }
int rfxd_agc_init(QUBSTRUCT*, int, int, int) { return qor::interim("rfxd_agc_init"); }
double rfxd_get_freq(QUBSTRUCT*, int) { return qor::interim("rfxd_get_freq"); }
int rfxd_rdram_s(QUBSTRUCT*, int, int) { return qor::interim("rfxd_rdram_s"); }
int rfxd_rdram_i(QUBSTRUCT*, int, int) { return qor::interim("rfxd_rdram_i"); }
int rfxd_get_rfpwr(QUBSTRUCT*, int) { return qor::interim("rfxd_get_rfpwr"); }
int rfxd_debug_op(QUBSTRUCT*, int, int, int32_t) { return qor::interim("rfxd_debug_op"); }
int rfxd_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("rfxd_setup"); }

} // extern "C"
