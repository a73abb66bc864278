// Interims of the d2pse module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/d2pse/d2pse.h"

extern "C" {

int qub_reset_d2pse(QUBSTRUCT*, int) { return qor::interim("qub_reset_d2pse"); }

} // extern "C"
