// Interims of the lumbra module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/lumbra/lumbra.h"

extern "C" {

int qub_enable_lumbra(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_lumbra"); }
int qub_setup_lumbra(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_lumbra"); }

} // extern "C"
