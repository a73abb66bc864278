// Interims of the processor-module layer: each fails loudly until its real
// function lands here (the build then reports a duplicate definition until
// the interim is deleted).
#include "device/interim.h"
#include "pm/pm.h"

extern "C" {

int core_close(void*) { return qor::interim("core_close"); }
int core_enable(QUBSTRUCT*, int, int) { return qor::interim("core_enable"); }
int core_poll(QUBSTRUCT*) { return qor::interim("core_poll"); }
int qub_cport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_cport"); }
int qub_mcport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_mcport"); }
double qub_tuner_ratio(QUBSTRUCT*, int, int, double) { return qor::interim("qub_tuner_ratio"); }
int qub_tuner_gcfpga(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner_gcfpga"); }
int qub_tbport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_tbport"); }
void* core_alloc(const char*, const char*, QUBSTRUCT*) {
  qor::interim("core_alloc");
  return nullptr;
}
int core_defconfig(void*) { return qor::interim("core_defconfig"); }
int core_open(void*) { return qor::interim("core_open"); }
int core_setkey(void*, const char*, void*, int) { return qor::interim("core_setkey"); }
int core_getkey(void*, const char*, void*, int) { return qor::interim("core_getkey"); }
void* planForChan(QUBSTRUCT*, int) {
  qor::interim("planForChan");
  return nullptr;
}
int set_awg_gain(QUBSTRUCT*, int, int, int) { return qor::interim("set_awg_gain"); }
int set_fftcore_cyclo(QUBSTRUCT*, int, int, int, double) { return qor::interim("set_fftcore_cyclo"); }
int dump_core(QUBSTRUCT*, int, int) { return qor::interim("dump_core"); }
int32_t FPGA_sysrd(void*, int32_t) { return qor::interim("FPGA_sysrd"); }
int FPGA_syswr(void*, int32_t, int32_t) { return qor::interim("FPGA_syswr"); }
int32_t qub_setcorel(QUBSTRUCT*, int, int32_t, int32_t) { return qor::interim("qub_setcorel"); }

} // extern "C"

namespace qor::pm {

int core_startup(QUBSTRUCT*, double) { return interim("core_setkey D:STARTUP"); }
int upconverter_enable(QUBSTRUCT*, int, int) { return interim("upconverter core enable (tuner cores)"); }
int pretuner_running(QUBSTRUCT*, int) { return interim("pre-tuner core state (processor-module register read)"); }
double resampler_ratio(QUBSTRUCT*, int) { return interim("tuner resampler ratio (processor-module register read)"); }

} // namespace qor::pm
