// Interims of the network layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "net/net.h"

extern "C" {

int qub_setup_qsfp(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_qsfp"); }
int qub_enable_qsfp(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_qsfp"); }
int qub_tcupx_qsfp(QUBSTRUCT*, int, int32_t, double) { return qor::interim("qub_tcupx_qsfp"); }
int qub_send_vctl(QUBSTRUCT*, int, double, double) { return qor::interim("qub_send_vctl"); }
int qub_dmafunc_stream(QUBSTRUCT*, int, int) { return qor::interim("qub_dmafunc_stream"); }

} // extern "C"
