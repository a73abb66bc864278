// Network modules, the on-card packet engine and network transport: the
// functions other layers call.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Network modules and the packet engine as the keys reach them.
int set_module_HW_IP_addr(QUBSTRUCT* p, int side, uint32_t addr, int flags);
int dump_vrt(QUBSTRUCT* p, const int32_t* header);
int dump_sdds(QUBSTRUCT* p, const int32_t* header);
}

namespace qor::net {

// A multicast group joined (dir > 0) or left by the module of a side whose
// family takes no join of its own, with the side's link state.
int module_join_leave(QUBSTRUCT* p, int side, int dir, uint32_t group);

} // namespace qor::net
