// What the network module drivers share to reach their modules: 32-bit
// module register access and the configuration string's flags.
#pragma once

#include <cstdint>

#include "bus/modreg.h"
#include "qub.h"

namespace qor::net {

inline void mwr(QUBSTRUCT* p, int port, int32_t reg, uint32_t v) { qub_wmodreg(p, port, reg, int32_t(v), 32); }
inline uint32_t mrd(QUBSTRUCT* p, int port, int32_t reg) { return uint32_t(bus::rmodreg_value(p, port, reg, 32)); }
inline bool has_flag(const QUBSTRUCT* p, const char* name) {
  return p->config != nullptr && findflagp(name, p->config) >= 0;
}
inline int int_flag(const QUBSTRUCT* p, const char* name, int def) {
  return p->config == nullptr ? def : findintflagdef(name, p->config, def);
}

// The flag naming a raw output's destination on a port: TXDESTIP<port>,
// else IPDEST<port>; nullptr (with the message) when neither is given.
// name holds the text the result points to.
const char* raw_dest_flag(const QUBSTRUCT* p, int port, char (&name)[16]);
// A transmit VLAN of the SDDS fabric's range, refused (with the message)
// unless TXVLANOVRIDE is given: true when refused.
bool sdds_vlan_refused(const QUBSTRUCT* p, int vlan);

// Plans the Si5326 of a 10 GbE module for both outputs at hz from 10 MHz
// (bandwidth 7, input clkin) with the list of module type `type`, and
// writes its words through port 1's register reg, 1 ms apart (register 6's
// word replaced by 0x063F where word6 says so). The rate achieved; exact
// tells whether it is the one asked for.
double tengig_synth(QUBSTRUCT* p, int type, double hz, int clkin, int32_t reg, bool word6, bool& exact);
// One synthesizer word (register in bits 15-8, value in bits 7-0) through a
// module register: the register, 500 us, the value | 0x4000, 500 us.
void synth_word(QUBSTRUCT* p, int port, int32_t reg, int word);

} // namespace qor::net
