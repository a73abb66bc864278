// The SDDS modules: the family's functions.
#pragma once

#include <cstdint>

#include "iom/keyargs.h"
#include "qub.h"

// The family's set-up, time-code offset and frame send are public (qub.h).
extern "C" {
// The VLAN the module's port uses; -1 for none.
int sdds_vlan(QUBSTRUCT* p, int port);
// A multicast group left (dir < 0) or joined; the last argument is not used.
int sdds_join_leave_group(QUBSTRUCT* p, int side, int dir, uint32_t group, int link);
// The same without the 10 GbE module and the series-5 registers.
int xsdds_join_leave_group(QUBSTRUCT* p, int side, int dir, uint32_t group);
// An ARP request for dest from own (addresses with the first octet in the
// low byte), tagged unless vlan is -1.
int send_ping(QUBSTRUCT* p, int port, uint32_t dest, uint32_t own, int vlan);
}

namespace qor::net {

// The module's own address on a port: IPADDR1 or IPADDR2 by port, else
// IPADDR, else 129.0.0.2 (first octet in the low byte).
uint32_t sdds_own_address(const QUBSTRUCT* p, int port);

// The network steps of the family's firmware reload, which the reload
// table's tests stand in for.
struct SddsReloadSteps {
  int (*vlan)(QUBSTRUCT* p, int port);
  int (*setup)(QUBSTRUCT* p, int port, int dir, int rate, int bits);
};
SddsReloadSteps& sdds_reload_steps();

// The family's keys: the time-code offset (TCOFF) and the register dump.
bool sdds_set_key(const iom::KeyArgs& k);
bool sdds_get_key(const iom::KeyArgs& k);

} // namespace qor::net
