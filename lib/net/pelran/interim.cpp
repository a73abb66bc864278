// Interims of the pelran module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/pelran/pelran.h"

extern "C" {

int qub_enable_pelran(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_pelran"); }
int32_t qub_pelran_getkey(QUBSTRUCT*, int, int32_t) { return qor::interim("qub_pelran_getkey"); }
int qub_setup_pelran(QUBSTRUCT*, int, int, int, int) { return qor::interim("qub_setup_pelran"); }
int qub_pelran_dump(QUBSTRUCT*, int, int) { return qor::interim("qub_pelran_dump"); }

} // extern "C"
