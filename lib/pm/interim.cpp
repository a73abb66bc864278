// Interims of the processor-module layer: each fails loudly until its real
// function lands here (the build then reports a duplicate definition until
// the interim is deleted).
#include "device/interim.h"
#include "pm/pm.h"

extern "C" {

int qub_cport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_cport"); }
int qub_mcport(QUBSTRUCT*, int, int, int, int, int, double, int, int, int) { return qor::interim("qub_mcport"); }
int qub_tuner_gcfpga(QUBSTRUCT*, int, int, int, int, int, double, int) { return qor::interim("qub_tuner_gcfpga"); }
int qub_dump_gcfpga(QUBSTRUCT*, int) { return qor::interim("qub_dump_gcfpga"); }
int loadUPStaps(QUBSTRUCT*, int, uint32_t, int) { return qor::interim("loadUPStaps"); }

} // extern "C"
