// What the network module drivers share: the raw output's destination
// flag, the SDDS fabric's protected VLANs and the 10 GbE modules'
// synthesizer.
#include "net/access.h"

#include <cstdio>

#include "part/si5326.h"

namespace qor::net {

// TXDESTIP wins when both flags are given. The result points into the caller's buffer, so it lasts
// only as long as that buffer does.
const char* raw_dest_flag(const QUBSTRUCT* p, int port, char (&name)[16]) {
  std::snprintf(name, sizeof name, "TXDESTIP%d", port);
  if (has_flag(p, name)) return name;
  std::snprintf(name, sizeof name, "IPDEST%d", port);
  if (has_flag(p, name)) return name;
  // The second snprintf has overwritten name, so the message shows the IPDEST form.
  std::printf("For Raw Output, Flag %s Must Be Set To Dest IP Address\n", name);
  return nullptr;
}

bool sdds_vlan_refused(const QUBSTRUCT* p, int vlan) {
  constexpr int kLo = 100, kHi = 200;
  // Both ends belong to the range: 100 and 200 are refused, 99 and 201 pass.
  if (vlan < kLo || vlan > kHi || has_flag(p, "TXVLANOVRIDE")) return false;
  std::printf("Tx Of SDDS To VLANs In The Range Of %d To %d Disabled For\n", kLo, kHi);
  std::printf("SDDS Fabric(Network) Protection \n");
  std::printf(
      "Flag TXVLANOVRIDE Overrides This Protection-Use Cautiously And Avoid Transmission Onto Actual SDDS "
      "Network\n");
  return true;
}

double tengig_synth(QUBSTRUCT* p, int type, double hz, int clkin, int32_t reg, bool word6, bool& exact) {
  constexpr int kBandwidth = 7, kWordUs = 1000;
  si5326_regcfg rc{};
  si5326_regcfg_init(&rc, type);
  rc.fref = 10e6;
  rc.dclk1 = rc.dclk2 = hz;
  rc.dwght1 = rc.dwght2 = 1.0;
  rc.debuglevel = -1;
  si5326_regcfg_bwsel(&rc, kBandwidth);
  si5326_regcfg_clkin(&rc, clkin);
  // An inexact plan is still written; the caller learns of it from exact and the returned rate.
  exact = si5326_regcfg_dividers(&rc) == 0;
  for (int i = 0; i < rc.count && i < SI5326_MAX_REGS; ++i) {
    // The replacement goes by register number, whatever value was planned for register 6.
    const uint32_t word = word6 && (rc.regs[i] >> 8) == 6 ? 0x063Fu : rc.regs[i];
    synth_word(p, 1, reg, int(word));
    // This wait comes on top of the 500 us that synth_word ends with.
    udelay(kWordUs);
  }
  return rc.fclk2;
}

// For example, 0x063F is written as 0x06, then as 0x403F, where bit 14 marks the value half.
void synth_word(QUBSTRUCT* p, int port, int32_t reg, int word) {
  qub_wmodreg(p, port, reg, (word >> 8) & 0xFF, 32);
  udelay(500);
  qub_wmodreg(p, port, reg, (word & 0xFF) | 0x4000, 32);
  udelay(500);
}

} // namespace qor::net
