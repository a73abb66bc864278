// Interims of the network layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "net/net.h"

extern "C" {

int qub_dmafunc_stream(QUBSTRUCT*, int, int) { return qor::interim("qub_dmafunc_stream"); }
int dump_vrt(QUBSTRUCT*, const int32_t*) { return qor::interim("dump_vrt"); }

} // extern "C"
