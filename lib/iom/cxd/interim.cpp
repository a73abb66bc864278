// Interims of the cxd module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/cxd/cxd.h"

extern "C" {

int qub_setup_cxd(QUBSTRUCT*, int, int, int, int) { return qor::interim("qub_setup_cxd"); }

} // extern "C"
