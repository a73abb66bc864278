// Interims of the elvon module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/elvon/elvon.h"

extern "C" {

int elvon_setfreq(QUBSTRUCT*, int, double, double) { return qor::interim("elvon_setfreq"); }
int elvon_setlna(QUBSTRUCT*, int, int) { return qor::interim("elvon_setlna"); }
int elvon_setattn(QUBSTRUCT*, int, int) { return qor::interim("elvon_setattn"); }
double elvon_getfreq(QUBSTRUCT*, int) { return qor::interim("elvon_getfreq"); }
int elvon_getattn(QUBSTRUCT*, int) { return qor::interim("elvon_getattn"); }
int elvon_getadclm(QUBSTRUCT*, int) { return qor::interim("elvon_getadclm"); }
int elvon_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("elvon_setup"); }

} // extern "C"
