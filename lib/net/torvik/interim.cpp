// Interims of the torvik module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/torvik/torvik.h"

extern "C" {

int qub_enable_torvik(QUBSTRUCT*, int, int) { return qor::interim("qub_enable_torvik"); }
int qub_setup_tgvita(QUBSTRUCT*, int, int, int, int, int) { return qor::interim("qub_setup_tgvita"); }
int tgvita_pktsize(QUBSTRUCT*, int) { return qor::interim("tgvita_pktsize"); }
int qub_setup_tgvita_clks(QUBSTRUCT*) { return qor::interim("qub_setup_tgvita_clks"); }

} // extern "C"
