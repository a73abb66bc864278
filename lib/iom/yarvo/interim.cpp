// Interims of the yarvo module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/yarvo/yarvo.h"

extern "C" {

int qub_yarvo_dump(QUBSTRUCT*, int, int) { return qor::interim("qub_yarvo_dump"); }

} // extern "C"
