// Interims of the rfxd module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"

extern "C" {

int rfxd_set_freq(QUBSTRUCT*, int, double) { return qor::interim("rfxd_set_freq"); }
int rfxd_set_gain(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_gain"); }
int rfxd_set_bw(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_bw"); }
int rfxd_set_opts(QUBSTRUCT*, int, int) { return qor::interim("rfxd_set_opts"); }
int rfxd_agc_update(QUBSTRUCT*, int) { return qor::interim("rfxd_agc_update"); }
int rfxd_agc_init(QUBSTRUCT*, int, int, int) { return qor::interim("rfxd_agc_init"); }
int rfxd_get_rfpwr(QUBSTRUCT*, int) { return qor::interim("rfxd_get_rfpwr"); }
int radfl(QUBSTRUCT*, int, int) { return qor::interim("radfl"); }
int radgni(QUBSTRUCT*, int, int, int, int, int, int, int) { return qor::interim("radgni"); }
int radbias(QUBSTRUCT*, int, int, int, int, int, int, int) { return qor::interim("radbias"); }
int radlna(QUBSTRUCT*, int, int) { return qor::interim("radlna"); }
int radcal(QUBSTRUCT*, int) { return qor::interim("radcal"); }
int dc_offset_intersect(QUBSTRUCT*, int) { return qor::interim("dc_offset_intersect"); }
int rfxd_gaintbl_set(QUBSTRUCT*, int, int) { return qor::interim("rfxd_gaintbl_set"); }
// The dump of the module's clock-chip register list, which is not here yet.
int clk25_lst_dump(QUBSTRUCT*) { return qor::interim("clk25_lst_dump"); }
int rfxd_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("rfxd_setup"); }

} // extern "C"
