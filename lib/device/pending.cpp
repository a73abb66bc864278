// Interims of functions that other changes build. Each fails loudly; delete
// an interim here when its real function lands (the build then reports a
// duplicate definition until it is deleted).
#include "device/pending.h"

#include "device/interim.h"

extern "C" {

// ---- not built yet ----

int qub_tuner_config(QUBSTRUCT*) { return qor::interim("qub_tuner_config"); }
int iom_init(QUBSTRUCT*) { return qor::interim("iom_init"); }
int test_memory(QUBSTRUCT*, int, int, int) { return qor::interim("test_memory"); }
int core_close(void*) { return qor::interim("core_close"); }
int getPMsig(QUBSTRUCT*) { return qor::interim("getPMsig"); }
int getIOMsig(QUBSTRUCT*, int) { return qor::interim("getIOMsig"); }
const char* getIomName(int, int) {
  qor::interim("getIomName");
  return "Unknown";
}
const char* getPmName(int) {
  qor::interim("getPmName");
  return "Unknown";
}
int ptemp(QUBSTRUCT*, int) { return qor::interim("ptemp"); }
int getIOCsig(QUBSTRUCT*, int) { return qor::interim("getIOCsig"); }
int32_t status_flags(QUBSTRUCT*) { return qor::interim("status_flags"); }

} // extern "C"
