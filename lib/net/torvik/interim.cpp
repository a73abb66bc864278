// Interims of the torvik module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/torvik/torvik.h"

extern "C" {

int qub_enable_torvik(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_torvik"); }
int qub_setup_tgvita(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_tgvita"); }
int tgvita_pktsize(QUBSTRUCT*, int) { return qor::interim("tgvita_pktsize"); }
int qub_setup_tgvita_clks(QUBSTRUCT*) { return qor::interim("qub_setup_tgvita_clks"); }
int tgvita_add_mcgroup(QUBSTRUCT*, int, uint32_t) { return qor::interim("tgvita_add_mcgroup"); }
int tgvita_delete_mcgroup(QUBSTRUCT*, int, uint32_t) { return qor::interim("tgvita_delete_mcgroup"); }
int tgvita_join_leave_pkt(QUBSTRUCT*, int, int, uint32_t) { return qor::interim("tgvita_join_leave_pkt"); }
int qub_torvik_dump(QUBSTRUCT*, int, int) { return qor::interim("qub_torvik_dump"); }

} // extern "C"
