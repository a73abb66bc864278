// Interims of the module layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "iom/iom.h"

extern "C" {

int getIOMsig(QUBSTRUCT*, int) { return qor::interim("getIOMsig"); }
const char* getIomName(int, int) {
  qor::interim("getIomName");
  return "Unknown";
}
int32_t status_flags(QUBSTRUCT*) { return qor::interim("status_flags"); }
int iom_init(QUBSTRUCT*) { return qor::interim("iom_init"); }
int iom_exec(QUBSTRUCT*, int) { return qor::interim("iom_exec"); }
int qub_mport(QUBSTRUCT*, int, int, int, int, int, int, int) { return qor::interim("qub_mport"); }
int qub_enable_module(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_module"); }

} // extern "C"

namespace qor::iom {

int part_write9(QUBSTRUCT*, int, int32_t) { return interim("type-9 DMA engine part writer"); }

} // namespace qor::iom
