// Interims of the lorvik module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/lorvik/lorvik.h"

extern "C" {

int qub_reset_lorvik(QUBSTRUCT*, int) { return qor::interim("qub_reset_lorvik"); }
int qub_setup_lorvik(QUBSTRUCT*, int, int) { return qor::interim("qub_setup_lorvik"); }

} // extern "C"
