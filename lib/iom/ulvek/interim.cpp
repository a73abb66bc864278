// Interims of the ulvek module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/ulvek/ulvek.h"

extern "C" {

int qub_enable_ulvek(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_ulvek"); }

} // extern "C"
