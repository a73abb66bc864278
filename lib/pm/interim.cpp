// Interims of the processor-module layer: each fails loudly until its real
// function lands here (the build then reports a duplicate definition until
// the interim is deleted).
#include "device/interim.h"
#include "pm/pm.h"

extern "C" {

int qub_cport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_cport"); }
int qub_mcport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_mcport"); }
double qub_tuner_ratio(QUBSTRUCT*, int, int, double) { return qor::interim("qub_tuner_ratio"); }
int qub_tuner_qtfpga(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner_qtfpga"); }
int qub_tbport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_tbport"); }

} // extern "C"

namespace qor::pm {

int upconverter_enable(QUBSTRUCT*, int, int) { return interim("upconverter core enable (tuner cores)"); }
int pretuner_running(QUBSTRUCT*, int) { return interim("pre-tuner core state (processor-module register read)"); }
double resampler_ratio(QUBSTRUCT*, int) { return interim("tuner resampler ratio (processor-module register read)"); }
int duc_tune(QUBSTRUCT*, int, int, int, int, int, double, int) { return interim("up-converter tuner channel (DUC path)"); }

} // namespace qor::pm
