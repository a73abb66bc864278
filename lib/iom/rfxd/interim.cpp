// Interims of the rfxd module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/rfxd/radio.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"

extern "C" {

int rfxd_refsel_set(QUBSTRUCT*, int, int) { return qor::interim("rfxd_refsel_set"); }
int rfxd_fssel_set(QUBSTRUCT*, int, int) { return qor::interim("rfxd_fssel_set"); }
int write_si5338(QUBSTRUCT*, int, int, int) { return qor::interim("write_si5338"); }
int read_si5338(QUBSTRUCT*, int, int) { return qor::interim("read_si5338"); }
int i2c_wr(QUBSTRUCT*, int, int, int, int) { return qor::interim("i2c_wr"); }
int i2c_rd(QUBSTRUCT*, int, int, int) { return qor::interim("i2c_rd"); }
int adcwr(QUBSTRUCT*, int, int, int) { return qor::interim("adcwr"); }
int dac_setchan(QUBSTRUCT*, int, int, double) { return qor::interim("dac_setchan"); }
int syn1fr(QUBSTRUCT*, int, double) { return qor::interim("syn1fr"); }
int synfr(QUBSTRUCT*, int, double*) { return qor::interim("synfr"); }
int syn25fr(QUBSTRUCT*, int, double*) { return qor::interim("syn25fr"); }
int syn25wr(QUBSTRUCT*, int, int, int32_t) { return qor::interim("syn25wr"); }
int synwr(QUBSTRUCT*, int, int, int32_t) { return qor::interim("synwr"); }
int synrd(QUBSTRUCT*, int, int) { return qor::interim("synrd"); }
int syndump(QUBSTRUCT*, int) { return qor::interim("syndump"); }
int synth2_limits(QUBSTRUCT*, int) { return qor::interim("synth2_limits"); }
int syn25csr(QUBSTRUCT*, int, int) { return qor::interim("syn25csr"); }
int syn25lowspur(QUBSTRUCT*, int, int) { return qor::interim("syn25lowspur"); }
int syn25pwr(QUBSTRUCT*, int, int) { return qor::interim("syn25pwr"); }
int syn25phase(QUBSTRUCT*, int, int32_t) { return qor::interim("syn25phase"); }
int syn25cp(QUBSTRUCT*, int, int32_t) { return qor::interim("syn25cp"); }
// The dump of the module's clock-chip register list, which is not here yet.
int clk25_lst_dump(QUBSTRUCT*) { return qor::interim("clk25_lst_dump"); }
int rfxd_setup(QUBSTRUCT*, int, int, int, int, int, int) { return qor::interim("rfxd_setup"); }

} // extern "C"
