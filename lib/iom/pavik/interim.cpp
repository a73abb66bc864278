// Interims of the pavik module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/pavik/pavik.h"

extern "C" {

int pavik_setkey(QUBSTRUCT*, int, int, void*) { return qor::interim("pavik_setkey"); }
int pavik_enable(QUBSTRUCT*, int, int) { return qor::interim("pavik_enable"); }
int pavik_setup(QUBSTRUCT*, int, int) { return qor::interim("pavik_setup"); }

} // extern "C"
