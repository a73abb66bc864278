// Interims of the selvik module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/selvik/selvik.h"

extern "C" {

int selvik_setkeyl(QUBSTRUCT*, int, int, int32_t) { return qor::interim("selvik_setkeyl"); }
int selvik_set_freq(QUBSTRUCT*, int, int32_t*, double) { return qor::interim("selvik_set_freq"); }
int selvik_get_rfpwr(QUBSTRUCT*, int) { return qor::interim("selvik_get_rfpwr"); }
int selvik_get_temp(QUBSTRUCT*, int) { return qor::interim("selvik_get_temp"); }
int selvik_get_adclm(QUBSTRUCT*, int) { return qor::interim("selvik_get_adclm"); }
double selvik_ntpoff(QUBSTRUCT*, int) { return qor::interim("selvik_ntpoff"); }
int selvik_wr(QUBSTRUCT*, int, int, int, int32_t, int32_t, int32_t) { return qor::interim("selvik_wr"); }
int selvik_get_clkstat(QUBSTRUCT*, int) { return qor::interim("selvik_get_clkstat"); }
int selvik_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("selvik_setup"); }

} // extern "C"
