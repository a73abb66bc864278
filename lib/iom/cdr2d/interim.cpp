// Interims of the cdr2d module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/cdr2d/cdr2d.h"

extern "C" {

int qub_reset_cdr2d(QUBSTRUCT*, int) { return qor::interim("qub_reset_cdr2d"); }

} // extern "C"
