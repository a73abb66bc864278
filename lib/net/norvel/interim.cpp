// Interims of the norvel module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/norvel/norvel.h"

extern "C" {

int qub_enable_norvel(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_norvel"); }

} // extern "C"
