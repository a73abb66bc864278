// The torvik 10 GbE VITA-49 modules (TGVITA): the family's functions.
#pragma once

#include <cstdint>

#include "iom/keyargs.h"
#include "qub.h"

extern "C" {
int qub_enable_torvik(QUBSTRUCT* p, int site, int on);
// The module's own set-up of a port.
int qub_setup_tgvita(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports);
// Packet size of the header template.
int tgvita_pktsize(QUBSTRUCT* p, int site);
// The module's clocks.
int qub_setup_tgvita_clks(QUBSTRUCT* p);
// Multicast groups of the module: added, deleted, and one IGMP report
// (dir > 0) or leave sent.
int tgvita_add_mcgroup(QUBSTRUCT* p, int side, uint32_t group);
int tgvita_delete_mcgroup(QUBSTRUCT* p, int side, uint32_t group);
int tgvita_join_leave_pkt(QUBSTRUCT* p, int side, int dir, uint32_t group);
// The register dump.
int qub_torvik_dump(QUBSTRUCT* p, int side, int flags);
// One synthesizer register word (register in bits 15-8) through reg.
void tgvita_synclk_cfg(QUBSTRUCT* p, int port, int32_t reg, int word);
// Key reads and writes of the module.
uint32_t qub_getkey_tgvita(QUBSTRUCT* p, int port, int key);
int qub_setkey_tgvita(QUBSTRUCT* p, int port, int key);
}

namespace qor::net {

// The network step of the family's firmware reload, which the reload
// table's tests stand in for.
struct TorvikReloadSteps {
  int (*clocks)(QUBSTRUCT* p);
};
TorvikReloadSteps& torvik_reload_steps();

// The family's keys: JOIN and LEAVE, and the register dump.
bool torvik_set_key(const iom::KeyArgs& k);
bool torvik_get_key(const iom::KeyArgs& k);

} // namespace qor::net
