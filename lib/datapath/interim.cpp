// Interims of the data path: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "datapath/gps.h"
#include "device/interim.h"

extern "C" {

int dump_gps(QUBSTRUCT*, int, int, double*) { return qor::interim("dump_gps"); }
int qub_getGPSrev(QUBSTRUCT*, int) { return qor::interim("qub_getGPSrev"); }
int qub_setup_gps(QUBSTRUCT*, int) { return qor::interim("qub_setup_gps"); }

} // extern "C"
