// Interims of the card layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "qub.h"

extern "C" {

// Setting and reading keys: the dispatch to the layers that own the keys.
int qub_setkey(QUBSTRUCT*, int, int, void*, int) { return qor::interim("qub_setkey"); }
int qub_getkey(QUBSTRUCT*, int, int, void*, int) { return qor::interim("qub_getkey"); }
// The card boot.
int qub_reset(QUBSTRUCT*, int) { return qor::interim("qub_reset (card boot)"); }

} // extern "C"
