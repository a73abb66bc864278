// Interims of the celvar module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/celvar/celvar.h"

extern "C" {

int qub_enable_celvar(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_celvar"); }

} // extern "C"
