// Interims of the belmir module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/belmir/belmir.h"

extern "C" {

// A C-linkage name can have just one definition in a program, so a stub here and the real function
// of that name cannot be linked together. The parameters are unnamed because they are not used;
// each stub passes on only its own name.
int belmir_setgain(QUBSTRUCT*, int, int, int, int32_t*) { return qor::interim("belmir_setgain"); }
int belmir_setfreq(QUBSTRUCT*, int, int32_t*, double) { return qor::interim("belmir_setfreq"); }
int belmir_set_rfopts(QUBSTRUCT*, int, int32_t*, int) { return qor::interim("belmir_set_rfopts"); }
int belmir_setmtoff(QUBSTRUCT*, int, int32_t*, double) { return qor::interim("belmir_setmtoff"); }
int belmir_rdtemp(QUBSTRUCT*, int) { return qor::interim("belmir_rdtemp"); }
int belmir_rfpwr(QUBSTRUCT*, int, int32_t*) { return qor::interim("belmir_rfpwr"); }
int belmir_adclm(QUBSTRUCT*, int, int, int32_t*) { return qor::interim("belmir_adclm"); }
// The result of qor::interim is converted to double here, the return type this reading needs.
double belmir_ntpoff(QUBSTRUCT*, int) { return qor::interim("belmir_ntpoff"); }
int belmir_max5868_pin(QUBSTRUCT*, int, int, int) { return qor::interim("belmir_max5868_pin"); }
int belmir_clkstat(QUBSTRUCT*, int) { return qor::interim("belmir_clkstat"); }
int belmir_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("belmir_setup"); }

} // extern "C"
