// The quovin 10 GbE SDDS modules (TGSDDS): the family's functions.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_enable_quovin(QUBSTRUCT* p, int site, int on);
// A register key read of the module.
int32_t quovin_getkey(QUBSTRUCT* p, int port, int32_t addr);
// The module's own set-up of a port.
int qub_setup_tgsdds(QUBSTRUCT* p, int site, int dir, int rate, int bits, int tgports);
// The PHY clocks and the PHY firmware.
int qub_setup_tgsdds_clks(QUBSTRUCT* p, int port, int dir, int rate, int bits);
int qub_initAMCC_tgsdds(QUBSTRUCT* p);
// The register dump of the revisions from 2 on.
int qub_rastok_dump(QUBSTRUCT* p, int side, int flags);
// PHY registers (MMD << 16 | register) over MDIO: one port's, both ports'
// at once, and a read (16 bits).
void qub_wAMCCreg(QUBSTRUCT* p, int port, uint32_t reg, uint32_t value);
void qub_dualwAMCCreg(QUBSTRUCT* p, int port, uint32_t reg, uint32_t value);
int qub_rAMCCreg(QUBSTRUCT* p, int port, uint32_t reg);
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
