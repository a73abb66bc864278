// Interims of the network layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "net/net.h"

extern "C" {

int qub_dump_qsfp_buf(QUBSTRUCT*, int, int32_t*) { return qor::interim("qub_dump_qsfp_buf"); }
int qub_setup_qsfp(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_qsfp"); }
int qub_tcupx_qsfp(QUBSTRUCT*, int, int32_t, double) { return qor::interim("qub_tcupx_qsfp"); }
int qub_send_vctl(QUBSTRUCT*, int, double, double) { return qor::interim("qub_send_vctl"); }
int qub_send_qsfp(QUBSTRUCT*, int, uint32_t, int) { return qor::interim("qub_send_qsfp"); }
int qub_dump_qsfps(QUBSTRUCT*, int) { return qor::interim("qub_dump_qsfps"); }
int qub_qsfp_stats(QUBSTRUCT*, int, void*, int) { return qor::interim("qub_qsfp_stats"); }
int vctx_refresh(QUBSTRUCT*, int, int, double) { return qor::interim("vctx_refresh"); }

} // extern "C"
