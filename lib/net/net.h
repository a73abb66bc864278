// Network modules, the on-card packet engine and network transport: the
// functions other layers call. Those not built yet are loud interims
// (net/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_tcupx_qsfp(QUBSTRUCT* p, int dmac, int32_t whole, double frac);
int qub_send_vctl(QUBSTRUCT* p, int dmac, double level, double now);
// Network modules and the packet engine as the keys reach them.
int set_module_HW_IP_addr(QUBSTRUCT* p, int side, uint32_t addr, int flags);
int qub_send_qsfp(QUBSTRUCT* p, int dmac, uint32_t addr, int kind);
int dump_vrt(QUBSTRUCT* p, const int32_t* header);
int dump_sdds(QUBSTRUCT* p, const int32_t* header);
// QSFP ports brought up (stage 0) or started after the engine code (stage 1).
int qub_ifup_qsfp(QUBSTRUCT* p, int ports, int stage);
// Refreshes the VITA-49 context of a channel's network stream after a key
// changed; nothing on a channel without one.
int qub_update_vctx(QUBSTRUCT* p, int dmac, int key, double value);
}

namespace qor::net {

// A multicast group joined (dir > 0) or left by the module of a side whose
// family takes no join of its own, with the side's link state.
int module_join_leave(QUBSTRUCT* p, int side, int dir, uint32_t group);

} // namespace qor::net
