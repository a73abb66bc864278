// Interims of the QSFP network modules: each fails loudly until the
// family's real function replaces it here.
#include "device/interim.h"
#include "net/net.h"

extern "C" {

int qub_enable_qsfp(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_qsfp"); }

} // extern "C"
