// Interims of the kalvan module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/kalvan/kalvan.h"

extern "C" {

int qub_reset_kalvan(QUBSTRUCT*, int) { return qor::interim("qub_reset_kalvan"); }
int qub_setup_sonet(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_sonet"); }

} // extern "C"
