// Interims of the enkarfiber module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/enkarfiber/enkarfiber.h"

extern "C" {

int qub_reset_enkarfiber(QUBSTRUCT*, int) { return qor::interim("qub_reset_enkarfiber"); }

} // extern "C"
