// The SDDS modules: the family's functions.
#pragma once

#include "qub.h"

extern "C" {
// The VLAN the module's port uses; -1 for none.
int sdds_vlan(QUBSTRUCT* p, int port);
// The module's own set-up of a port.
int qub_setup_sdds(QUBSTRUCT* p, int port, int dir, int rate, int bits);
}

namespace qor::net {

// The network steps of the family's firmware reload, which a test may stand
// in for while they are interims.
struct SddsReloadSteps {
  int (*vlan)(QUBSTRUCT* p, int port);
  int (*setup)(QUBSTRUCT* p, int port, int dir, int rate, int bits);
};
SddsReloadSteps& sdds_reload_steps();

} // namespace qor::net
