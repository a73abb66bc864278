// Interims of the quovin module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/quovin/quovin.h"

extern "C" {

int qub_enable_quovin(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_quovin"); }
int qub_setup_tgsdds(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_tgsdds"); }
int qub_setup_tgsdds_clks(QUBSTRUCT*, int, int, int, int) { return qor::interim("qub_setup_tgsdds_clks"); }
int qub_initAMCC_tgsdds(QUBSTRUCT*) { return qor::interim("qub_initAMCC_tgsdds"); }
int qub_rastok_dump(QUBSTRUCT*, int, int) { return qor::interim("qub_rastok_dump"); }

} // extern "C"
