// Interims of the boot layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "boot/boot.h"
#include "device/interim.h"

extern "C" int qub_test(QUBSTRUCT*, int, int) { return qor::interim("qub_test"); }

extern "C" {
int qub_uflash(QUBSTRUCT*, void*, int, int) { return qor::interim("qub_uflash"); }
int setflash(QUBSTRUCT*, int) { return qor::interim("setflash"); }
int qub_nvm_stat(QUBSTRUCT*, int, int) { return qor::interim("qub_nvm_stat"); }
}
