// Interims of the GPS module family: each fails loudly until its real
// function lands here.
#include "device/interim.h"
#include "iom/gps/gps.h"

extern "C" {

int dump_gps(QUBSTRUCT*, int, int, double*) { return qor::interim("dump_gps"); }
int qub_getGPSrev(QUBSTRUCT*, int) { return qor::interim("qub_getGPSrev"); }
int qub_setup_gps(QUBSTRUCT*, int) { return qor::interim("qub_setup_gps"); }

} // extern "C"
