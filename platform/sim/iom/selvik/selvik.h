// The selvik JESD204B converter module (A2D revision 20) on a simulated
// card's soft-processor module (site 1): what its parts answer.
//
// - part 0: op 0 holds the link in reset (0) or releases it; op 1 address
//   1 reads the status word (bit 12: the 10 MHz reference did not lock,
//   bit 13 the clock bit);
// - part 9: the temperature count (bits 16-31) of the AD6688 diode that
//   AD6688 register 0x18E6 selects (1 or 2);
// - parts 10, 11: the RF power detectors (bits 16-31); parts 21, 22: the
//   level meters;
// - parts 13 (AD6688) and 14 (JESD core) by address in two steps: op 2
//   argument 1 names the register, op 2 argument 0 writes it (the register
//   holds the value sent), op 3 argument 2 reads it; the AD6688 answers its
//   clock (0x11B), PLL (0x56F) and SYSREF (0x128) status; part 14 op 1
//   address 1 reads the core status, the link-mode code in bits 13-15;
// - part 15 (transceiver reconfiguration): op 0 the control value; op n
//   argument 1 names a register, argument 2 writes it, argument 0 the PLL
//   select word; op 3 argument 3 reads the register named;
// - part 16 (reset controller): op 0 the control word; op 1 address 1
//   status 1 (bit 1 link valid, bit 4 PLL locked, bits 8-15 lanes ready),
//   address 2 status 2 (bits 0-7 calibration busy, bits 8-15 lanes locked);
//   the calibration ends and the lanes lock only when the AD6688's link
//   registers 0x58B-0x58E match JESD core register 37, and the link is
//   valid once the core's AVS reset and the link reset are released too;
// - part 6 (reference and clock control): op 0 the control word; op 1
//   address 0 reads it back, address 1 the link status;
// - part 30: op 1 address 1 the sync count.
// Other parts answer as the shared part model does (control value, status
// word, registers by argument).
//
// Faults: the reference never locks, the link never becomes valid, the
// first n sync reads give a low count, the calibration stays busy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

struct SelvikModel {
  // Faults.
  bool ref_unlocked = false;
  bool link_never_valid = false;
  bool cal_stuck = false;
  int low_sync_reads = 0; // the first n sync reads give sync_low
  int sync_low = 1, sync_good = 4;
  // What the module answers.
  uint32_t link_mode = 2; // the JESD core's link-mode code
  bool clock_bit = false; // status bit 13
  uint32_t clock_status = 0x0F, pll_status = 0x80, sysref_status = 0x00;
  uint16_t temp_count[2] = {0, 0}; // diode counts for 0x18E6 = 1, 2
  uint16_t detector[2] = {0, 0};
  uint32_t level[2] = {0, 0};
  uint32_t link_status = 0; // part 6's link status (op 1 address 1)

  // What the module holds.
  std::map<uint32_t, uint32_t> adc, jesd, xcvr;        // registers by address
  std::vector<std::pair<uint32_t, uint32_t>> adc_log;  // AD6688 writes in order
  std::vector<std::pair<uint32_t, uint32_t>> jesd_log; // JESD core writes in order
  std::vector<uint32_t> xcvr_selects;                  // PLL select words in order
  std::vector<std::pair<int, ModPart::Cmd>> trace;     // every part command, in order
  bool link_released = false, avs_released = false;
  uint32_t rst_ctl = 0;
  int sync_reads = 0;

  bool matched() const;
  uint32_t status1() const;
  uint32_t status2() const;
  // The commands to one part, in order.
  std::vector<ModPart::Cmd> part(int n) const;
};

// Fits the model to the soft-processor module of site 1 (fitted already);
// the model stays shared with the test.
std::shared_ptr<SelvikModel> fit_selvik(Card& card);

} // namespace qor::sim
