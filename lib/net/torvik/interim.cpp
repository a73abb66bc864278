// Interims of the torvik module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/torvik/torvik.h"

extern "C" {

int qub_enable_torvik(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_torvik"); }

} // extern "C"
