// Interims of the borvin module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/borvin/borvin.h"

extern "C" {

int qub_enable_borvin(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_borvin"); }

} // extern "C"
