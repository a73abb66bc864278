// Interims of the mavrin module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/mavrin/mavrin.h"

extern "C" {

int qub_enable_mavrin(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_mavrin"); }
int qub_setup_mavrin(QUBSTRUCT*, int, int) { return qor::interim("qub_setup_mavrin"); }

} // extern "C"
