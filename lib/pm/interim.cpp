// Interims of the processor-module layer: each fails loudly until its real
// function lands here (the build then reports a duplicate definition until
// the interim is deleted).
#include "device/interim.h"
#include "pm/pm.h"

extern "C" {

int qub_cport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_cport"); }
int qub_mcport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_mcport"); }
int qub_tuner(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner"); }
double qub_tuner_ratio(QUBSTRUCT*, int, int, double) { return qor::interim("qub_tuner_ratio"); }
int qub_tuner_gcfpga(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner_gcfpga"); }
int qub_tbport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_tbport"); }
int qub_tuner_dec(QUBSTRUCT*, int, int, int) { return qor::interim("qub_tuner_dec"); }
int qub_tuner_ovsr(QUBSTRUCT*, int, int, int) { return qor::interim("qub_tuner_ovsr"); }
double qub_tuner_freq(QUBSTRUCT*, int, int, double) { return qor::interim("qub_tuner_freq"); }
int set_fftcore_cyclo(QUBSTRUCT*, int, int, int, double) { return qor::interim("set_fftcore_cyclo"); }
int qub_loadfc(QUBSTRUCT*, int, void*, int, int) { return qor::interim("qub_loadfc"); }

// Register dumps of one tuner of each chip kind.
int qub_dump_ad6620(QUBSTRUCT*, int) { return qor::interim("qub_dump_ad6620"); }
int qub_dump_gc4014(QUBSTRUCT*, int) { return qor::interim("qub_dump_gc4014"); }
int qub_dump_gcfpga(QUBSTRUCT*, int) { return qor::interim("qub_dump_gcfpga"); }

} // extern "C"

namespace qor::pm {

int upconverter_enable(QUBSTRUCT*, int, int) { return interim("upconverter core enable (tuner cores)"); }
int tuner_port(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) {
  return interim("qub_ioport TUNER port set-up");
}
int pretuner_running(QUBSTRUCT*, int) { return interim("pre-tuner core state (processor-module register read)"); }
double resampler_ratio(QUBSTRUCT*, int) { return interim("tuner resampler ratio (processor-module register read)"); }

} // namespace qor::pm
