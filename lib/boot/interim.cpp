// Interims of the boot layer: each fails loudly until its real function
// lands here (the build then reports a duplicate definition until the
// interim is deleted).
#include "device/interim.h"
#include "boot/boot.h"

extern "C" {
int qub_nvram(QUBSTRUCT*, const char*, int) { return qor::interim("qub_nvram"); }
int qub_test_ukeb(QUBSTRUCT*) { return qor::interim("qub_test_ukeb"); }
int selftest_network_flash(QUBSTRUCT*, int, int) { return qor::interim("selftest_network_flash"); }
}
