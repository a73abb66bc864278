// Interims of the lb2d module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/lb2d/lb2d.h"

extern "C" {

int lb2d_set_freq(QUBSTRUCT*, int, double) { return qor::interim("lb2d_set_freq"); }
// lb2d_set_key turns a negative result here into a printed range warning and a key result of -1.
int lb2d_set_gain(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_gain"); }
int lb2d_set_bw(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_bw"); }
int lb2d_set_opts(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_opts"); }
int lb2d_set_attn(QUBSTRUCT*, int, int) { return qor::interim("lb2d_set_attn"); }
int lb2d_set_ais(QUBSTRUCT*, int, int, const double*) { return qor::interim("lb2d_set_ais"); }
double lb2d_get_freq(QUBSTRUCT*, int) { return qor::interim("lb2d_get_freq"); }
// lb2d_get_key divides this result by the register's divisor and hands it on as a reading, with no
// check for failure.
int32_t lb2d_rd(QUBSTRUCT*, int, int32_t, int) { return qor::interim("lb2d_rd"); }
int lb2d_get_opts(QUBSTRUCT*, int) { return qor::interim("lb2d_get_opts"); }
int lb2d_get_rfpwr(QUBSTRUCT*, int) { return qor::interim("lb2d_get_rfpwr"); }
// lb2d_driver stores this function's address, so the symbol must link even if no module is
// enabled.
int lb2d_enable(QUBSTRUCT*, int, int) { return qor::interim("lb2d_enable"); }
int lb2d_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("lb2d_setup"); }

} // extern "C"
