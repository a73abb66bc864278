// The 10 GbE SDDS module of a simulated card: its two PHYs behind Clause 45
// MDIO frames in the module registers (series-5 cards). A frame in port p's
// register 0x40000 reaches PHY p, one in port 1's 0xA0000 both PHYs:
// bits 28-29 the operation (0 address, 1 write, 3 read), bits 18-22 the MMD,
// bits 0-15 the register or the data. A read answers in the low 16 bits of
// module port 2's register 0 (PHY 1) or 0x10000 (PHY 2).
//
// Each PHY keeps the firmware written to 3.8000 on and 4.8000 on (bytes
// 0x4000 on); 3.E854 := 0x40 starts it: its heartbeat 3.D7EE then counts at
// every read and its init status 3.D7FD reads 0x03 (0x10 before).
//
// Two Si5326 clock chips sit behind port 1's registers 0x50000 (the PHY
// clock) and 0x60000 (the output sample clock): the register number, then
// the value | 0x4000.
//
// Faults: a frozen heartbeat, an init that never comes (per PHY), a silent
// module (no PHY answers).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/iom/si5326serial.h"
#include "platform/sim/net/wire.h"

namespace qor::sim {

struct AmccPhy {
  std::map<uint32_t, uint16_t> regs; // MMD << 16 | register
  std::vector<uint8_t> fw;           // firmware bytes as written
  bool started = false;
  uint16_t beat = 0x1234;
  bool frozen_heartbeat = false; // fault
  bool no_init = false;          // fault
  uint32_t addr = 0;             // latched address
};

struct QuovinModule {
  std::array<AmccPhy, 2> phy;
  bool silent = false; // fault
  std::shared_ptr<Si5326Serial> phy_clock, out_clock;
  std::shared_ptr<Wire> wire;
  // A data packet of a port onto the wire: its untagged template (16-bit
  // words from 0x80200, the first wire byte in bits 0-7; the EtherType word
  // 0x0800 where the library wrote none) up to the UDP header, and zero
  // bytes to the template's IPv4 length.
  std::function<void(int port, uint64_t us)> send_data;
};

// Fits the model to the module registers of sites 1 and 2; it stays shared
// with the test.
std::shared_ptr<QuovinModule> fit_quovin(Card& card, std::shared_ptr<Wire> wire = nullptr);

} // namespace qor::sim
