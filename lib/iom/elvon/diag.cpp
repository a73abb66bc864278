// Diagnostics of the elvon module: the check line of the transmit
// read-back and the explanations of a JESD receive link's status word.
#include <cstdio>
#include <iterator>

#include "iom/elvon/elvon.h"

extern "C" {

// A zero mask makes the line informational, so it can't fail. Otherwise only the masked bits
// decide: value 0x13, want 0x03, mask 0x0F differ in 0x10 alone, which is ok. A failure adds to
// the caller's running count; count may be null.
void elvon_dchk(int* count, const char* name, int reg, int value, int mask, int want, const char* note) {
  const bool info = mask == 0;
  const bool ok = ((value ^ want) & mask) == 0;
  std::printf("  %-30s 0x%04X = 0x%02X  %s", name ? name : "", unsigned(reg) & 0xFFFF, unsigned(value) & 0xFF,
              info ? "info"
              : ok ? "ok  "
                   : "FAIL");
  if (!info) std::printf("  want 0x%02X/mask 0x%02X", unsigned(want & mask) & 0xFF, unsigned(mask) & 0xFF);
  if (note && *note) std::printf("  %s", note);
  std::printf("\n");
  if (!info && !ok && count) ++*count;
}

void app_show_jrx_204c_state_machine_status(uint16_t status) {
  static const char* const kState[] = {
      "    AD9082 JESD204C RX state machine in reset.",
      "    AD9082 JESD204C RX state machine is unlocked.",
      "    AD9082 JESD204C RX state machine is block aligned.",
      "    AD9082 JESD204C RX state machine is lane aligned.",
      "    AD9082 JESD204C RX state machine is extended multiblock aligned.",
      nullptr,
      "    AD9082 JESD204C RX state machine is locked.",
  };
  // The state sits in bits 8-11: 0x0600 gives 6, locked. State 5 and those past the table print
  // nothing.
  const unsigned s = (status >> 8) & 0xF;
  if (s < std::size(kState) && kState[s]) std::printf("%s\n", kState[s]);
}

void app_show_jrx_204b_lane_status(uint16_t status, int lanes) {
  // Clamping keeps the shift below valid and the mask within the status word's low byte.
  if (lanes < 0) lanes = 0;
  if (lanes > 8) lanes = 8;
  // XOR marks each lane whose bit differs from the expected one: 4 lanes with status 0x0B give
  // 0x0F ^ 0x0B = 0x04, so lane 2 is printed. A bit set beyond the lane count is marked too, hence
  // the loop over all 8.
  const unsigned bad = ((1u << lanes) - 1u) ^ (status & 0xFFu);
  for (int i = 0; i < 8; ++i)
    if (bad & (1u << i)) std::printf("    Lane %d has cgs/ils/fs errors.\n", i);
}

} // extern "C"
