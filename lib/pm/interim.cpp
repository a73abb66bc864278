// Interims of the processor-module layer: each fails loudly until its real
// function lands here (the build then reports a duplicate definition until
// the interim is deleted).
#include "device/interim.h"
#include "pm/pm.h"

extern "C" {

int getPMsig(QUBSTRUCT*) { return qor::interim("getPMsig"); }
const char* getPmName(int) {
  qor::interim("getPmName");
  return "Unknown";
}
int getIOCsig(QUBSTRUCT*, int) { return qor::interim("getIOCsig"); }
int ptemp(QUBSTRUCT*, int) { return qor::interim("ptemp"); }
int test_memory(QUBSTRUCT*, int, int, int) { return qor::interim("test_memory"); }
int calibMem(QUBSTRUCT*, int, int, int32_t, void*, int, int) { return qor::interim("calibMem"); }
int32_t activatePM(QUBSTRUCT*, int32_t*, int) { return qor::interim("activatePM"); }
int qub_setup_ioc_clk(QUBSTRUCT*, int, int) { return qor::interim("qub_setup_ioc_clk"); }
int core_close(void*) { return qor::interim("core_close"); }
int core_enable(QUBSTRUCT*, int, int) { return qor::interim("core_enable"); }
int core_poll(QUBSTRUCT*) { return qor::interim("core_poll"); }
int qub_cport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_cport"); }
int qub_mcport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_mcport"); }
int qub_tuner_config(QUBSTRUCT*) { return qor::interim("qub_tuner_config"); }
int qub_tuner(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner"); }
int port2chip(QUBSTRUCT*, int) { return qor::interim("port2chip"); }
int chip2tadr(QUBSTRUCT*, int, int) { return qor::interim("chip2tadr"); }
double qub_tuner_ratio(QUBSTRUCT*, int, int, double) { return qor::interim("qub_tuner_ratio"); }
int qub_tuner_gcfpga(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner_gcfpga"); }
int qub_tbport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_tbport"); }

} // extern "C"

namespace qor::pm {

int core_startup(QUBSTRUCT*, double) { return interim("core_setkey D:STARTUP"); }
int upconverter_enable(QUBSTRUCT*, int, int) { return interim("upconverter core enable (tuner cores)"); }
int tuner_port(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) {
  return interim("qub_ioport TUNER port set-up");
}
int pretuner_running(QUBSTRUCT*, int) { return interim("pre-tuner core state (processor-module register read)"); }
double resampler_ratio(QUBSTRUCT*, int) { return interim("tuner resampler ratio (processor-module register read)"); }

} // namespace qor::pm
