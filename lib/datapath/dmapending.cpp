// Functions of other subsystems that the data path calls, not in this build
// yet (module framework, network engine, processor-module routing, cores,
// tuners, health record, host mapping): each fails loudly.
#include "datapath/dmaflow.h"
#include "device/interim.h"

namespace qor::dma::pending {

int qub_enable_module(QUBSTRUCT*, int, int) { return interim("qub_enable_module"); }
int qub_enable_qsfp(QUBSTRUCT*, int, int) { return interim("qub_enable_qsfp"); }
int qub_tcupx_qsfp(QUBSTRUCT*, int, int32_t, double) { return interim("qub_tcupx_qsfp"); }
int qub_send_vctl(QUBSTRUCT*, int, double, double) { return interim("qub_send_vctl"); }
int qub_dmafunc_stream(QUBSTRUCT*, int, int) { return interim("qub_dmafunc_stream"); }
int core_enable(QUBSTRUCT*, int, int) { return interim("core_enable"); }
int core_poll(QUBSTRUCT*) { return interim("core_poll"); }
int core_startup(QUBSTRUCT*, double) { return interim("core_setkey D:STARTUP"); }
int qub_tuner(QUBSTRUCT*, int, int, int, int, int, double, int) { return interim("qub_tuner"); }
int port2chip(QUBSTRUCT*, int) { return interim("port2chip"); }
int chip2tadr(QUBSTRUCT*, int, int) { return interim("chip2tadr"); }
int upconverter_enable(QUBSTRUCT*, int, int) { return interim("upconverter core enable (tuner cores)"); }
int part_write9(QUBSTRUCT*, int, int32_t) { return interim("type-9 DMA engine part writer"); }

} // namespace qor::dma::pending
