// Interims of the udp module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/udp/udp.h"

extern "C" {

int qub_reset_sdds(QUBSTRUCT*, int) { return qor::interim("qub_reset_sdds"); }

} // extern "C"
