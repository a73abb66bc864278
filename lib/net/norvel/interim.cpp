// Interims of the norvel module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/norvel/norvel.h"

extern "C" {

int qub_enable_norvel(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_norvel"); }
int qub_setup_norvel(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_norvel"); }

} // extern "C"
