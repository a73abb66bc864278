// The quovin 10 GbE SDDS modules (TGSDDS): the family's functions.
#pragma once

#include <cstdint>

#include "qub.h"

// The family's enable, set-up, clocks, PHY firmware, PHY registers and dump
// are public (qub.h).
extern "C" {
// A register key read of the module.
int32_t quovin_getkey(QUBSTRUCT* p, int port, int32_t addr);
// One synthesizer register word (register in bits 15-8) through reg.
void tgsdds_synclk_cfg(QUBSTRUCT* p, int port, int32_t reg, int word);
// The address and VLAN registers of a port; its own address and VLAN (-1
// for none) through the pointers.
int init_addrvlan_regs(QUBSTRUCT* p, int port, uint32_t* ip, int* vlan);
// Own MAC, own address and VLAN tag into the templates and filters.
int TGset_module_HW_IP_addr(QUBSTRUCT* p, int port, uint32_t ip, int vlan);
}

namespace qor::net {

// The network steps of the family's firmware reload, which the reload
// table's tests stand in for.
struct QuovinReloadSteps {
  int (*clocks)(QUBSTRUCT* p, int port, int dir, int rate, int bits);
  int (*phy)(QUBSTRUCT* p);
};
QuovinReloadSteps& quovin_reload_steps();

// A MAC address text "xx:xx:xx:xx:xx:xx" (one or two hexadecimal digits a
// byte, nothing after) into mac; false, mac unspecified, for other text.
bool parse_mac(const char* text, uint8_t mac[6]);

} // namespace qor::net
