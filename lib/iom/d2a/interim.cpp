// Interims of the d2a module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/d2a/d2a.h"

extern "C" {

int qub_reset_d2a(QUBSTRUCT*, int) { return qor::interim("qub_reset_d2a"); }

} // extern "C"
