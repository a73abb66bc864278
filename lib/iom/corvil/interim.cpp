// Interims of the corvil module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/corvil/corvil.h"

extern "C" {

int corvil_stv6111(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_stv6111"); }
int corvil_set_rfopts(QUBSTRUCT*, int, int32_t*, int) { return qor::interim("corvil_set_rfopts"); }
int corvil_dcs(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_dcs"); }
int corvil_rfpwr(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_rfpwr"); }
int corvil_adclm(QUBSTRUCT*, int, int, int32_t*) { return qor::interim("corvil_adclm"); }
int corvil_clkstat(QUBSTRUCT*, int, int32_t*) { return qor::interim("corvil_clkstat"); }
int corvil_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("corvil_setup"); }

} // extern "C"
