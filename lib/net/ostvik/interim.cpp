// Interims of the ostvik module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/ostvik/ostvik.h"

extern "C" {

int qub_enable_ostvik(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_ostvik"); }
int32_t qub_ostvik_getkey(QUBSTRUCT*, int, int32_t) { return qor::interim("qub_ostvik_getkey"); }
int qub_setup_ostvik(QUBSTRUCT*, int, int, int, int) { return qor::interim("qub_setup_ostvik"); }
int qub_ostvik_dump(QUBSTRUCT*, int, int) { return qor::interim("qub_ostvik_dump"); }

} // extern "C"
