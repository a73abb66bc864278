// The torvik 10 GbE VITA-49 modules (TGVITA): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_torvik(QUBSTRUCT* p, int site, int on);
// The module's own set-up of a port.
int qub_setup_tgvita(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports);
// Packet size of the header template.
int tgvita_pktsize(QUBSTRUCT* p, int site);
// The module's clocks.
int qub_setup_tgvita_clks(QUBSTRUCT* p);
}

namespace qor::net {

// The network step of the family's firmware reload, which a test may stand
// in for while it is an interim.
struct TorvikReloadSteps {
  int (*clocks)(QUBSTRUCT* p);
};
TorvikReloadSteps& torvik_reload_steps();

} // namespace qor::net
