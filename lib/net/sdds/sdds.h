// The SDDS modules: the family's functions.
#pragma once

#include <cstdint>

#include "iom/keyargs.h"
#include "qub.h"

extern "C" {
// The VLAN the module's port uses; -1 for none.
int sdds_vlan(QUBSTRUCT* p, int port);
// The module's own set-up of a port.
int qub_setup_sdds(QUBSTRUCT* p, int port, int dir, int rate, int bits);
// The transmit time-code offset, in quarter nanoseconds.
int qub_set_sddstxtcoffset(QUBSTRUCT* p, int side, int64_t offset);
// A multicast group joined (dir > 0) or left, with the site's link state.
int sdds_join_leave_group(QUBSTRUCT* p, int side, int dir, uint32_t group, int link);
}

namespace qor::net {

// The network steps of the family's firmware reload, which a test may stand
// in for while they are interims.
struct SddsReloadSteps {
  int (*vlan)(QUBSTRUCT* p, int port);
  int (*setup)(QUBSTRUCT* p, int port, int dir, int rate, int bits);
};
SddsReloadSteps& sdds_reload_steps();

// The family's keys: the time-code offset (TCOFF) and the register dump.
bool sdds_set_key(const iom::KeyArgs& k);
bool sdds_get_key(const iom::KeyArgs& k);

} // namespace qor::net
