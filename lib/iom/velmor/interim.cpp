// Interims of the velmor module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/velmor/velmor.h"

extern "C" {

int qub_enable_velmor(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_velmor"); }
int qub_setup_velmor(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_velmor"); }

} // extern "C"
