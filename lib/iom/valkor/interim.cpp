// Interims of the valkor module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/valkor/valkor.h"

extern "C" {

int qub_enable_valkor(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_valkor"); }
int qub_setup_valkor(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_valkor"); }

} // extern "C"
