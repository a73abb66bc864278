// Functions the port set-up calls that are not in this build yet. Each is a
// loud interim: one message naming the function, and failure. The change
// that builds a function deletes its interim here.
#include "datapath/ports.h"
#include "device/interim.h"

extern "C" {

// Module ports (I/O module framework).
int qub_mport(QUBSTRUCT*, int, int, int, int, int, int, int) { return qor::interim("qub_mport"); }
// Core and multi-core ports (FPGA cores).
int qub_cport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_cport"); }
int qub_mcport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_mcport"); }
// Tuner-bank ports.
int qub_tbport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_tbport"); }
// Network engine streams.
int qub_setup_qsfp(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_qsfp"); }
// Card self-tests (test 3 writes the acquisition/playback test ramp).
int qub_test(QUBSTRUCT*, int, int) { return qor::interim("qub_test"); }
// Processor-module crossbar routing.
int32_t activatePM(QUBSTRUCT*, int32_t*, int) { return qor::interim("activatePM"); }
// Tuner resampler and FPGA tuner cores.
double qub_tuner_ratio(QUBSTRUCT*, int, int, double) { return qor::interim("qub_tuner_ratio"); }
int qub_tuner_gcfpga(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner_gcfpga"); }
// I/O controller clock synthesizer.
int qub_setup_ioc_clk(QUBSTRUCT*, int, int) { return qor::interim("qub_setup_ioc_clk"); }

} // extern "C"

namespace qor::ports {

// The TUNER path: tuner, link port and module port together.
int tuner_port(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) {
  return interim("qub_ioport TUNER port set-up");
}

int pretuner_running(QUBSTRUCT*, int) { return interim("pre-tuner core state (processor-module register read)"); }

double resampler_ratio(QUBSTRUCT*, int) { return interim("tuner resampler ratio (processor-module register read)"); }

} // namespace qor::ports
