// Interims of the rovald module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/rovald/rovald.h"

extern "C" {

int rovald_set_gain(QUBSTRUCT*, int, int) { return qor::interim("rovald_set_gain"); }
int rovald_get_gain(QUBSTRUCT*, int) { return qor::interim("rovald_get_gain"); }
int rovald_set_freq(QUBSTRUCT*, int, double) { return qor::interim("rovald_set_freq"); }
double rovald_get_freq(QUBSTRUCT*, int) { return qor::interim("rovald_get_freq"); }
double rovald_get_rate(QUBSTRUCT*, int) { return qor::interim("rovald_get_rate"); }
int rovald_get_temp(QUBSTRUCT*, int) { return qor::interim("rovald_get_temp"); }
int rovald_get_adclm(QUBSTRUCT*, int) { return qor::interim("rovald_get_adclm"); }
int rovald_reset(QUBSTRUCT*) { return qor::interim("rovald_reset"); }
int rovald_enable(QUBSTRUCT*, int, int) { return qor::interim("rovald_enable"); }
int rovald_setup(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("rovald_setup"); }

} // extern "C"
