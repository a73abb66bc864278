// Interims of the ostrel module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/ostrel/ostrel.h"

extern "C" {

int qub_setup_ostrel_gain(QUBSTRUCT*, int, int) { return qor::interim("qub_setup_ostrel_gain"); }
int qub_enable_ostrel(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_ostrel"); }
int qub_setup_ostrel(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("qub_setup_ostrel"); }

} // extern "C"
