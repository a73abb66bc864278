// Interims of the rfxd module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "iom/rfxd/radio.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"

extern "C" {

// The dump of the module's clock-chip register list, which is not here yet.
int clk25_lst_dump(QUBSTRUCT*) { return qor::interim("clk25_lst_dump"); }

} // extern "C"
