// The torvik 10 GbE VITA-49 modules (TGVITA): the family's functions.
#pragma once

#include <cstdint>

#include "iom/keyargs.h"
#include "qub.h"

// The family's set-up, enable, clocks, dump and keys are public (qub.h).
extern "C" {
// Packet size of the header template.
int tgvita_pktsize(QUBSTRUCT* p, int site);
// Multicast groups of the module: added, deleted, and one IGMP report
// (dir > 0) or leave sent.
int tgvita_add_mcgroup(QUBSTRUCT* p, int side, uint32_t group);
int tgvita_delete_mcgroup(QUBSTRUCT* p, int side, uint32_t group);
int tgvita_join_leave_pkt(QUBSTRUCT* p, int side, int dir, uint32_t group);
// One synthesizer register word (register in bits 15-8) through reg.
void tgvita_synclk_cfg(QUBSTRUCT* p, int port, int32_t reg, int word);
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
