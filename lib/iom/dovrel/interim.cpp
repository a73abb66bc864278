// Interims of the dovrel module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/dovrel/dovrel.h"

extern "C" {

int qub_enable_dovrel(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_dovrel"); }
int qub_setup_dovrel(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_dovrel"); }

} // extern "C"
