// The 10 GbE VITA-49 module of a simulated card, behind site 1's module
// registers (series-5 cards):
//
// - register 10 := 10 sends the IGMP frame held big-endian in 0x10082 -
//   0x10091 (64 bytes) onto the wire;
// - register 0x10201 (capture control) := 0 arms a capture: it reads 0 for
//   capture_polls reads, then bit 22 and a length of 64, with the frame
//   words in 0x10202 on; a capture_polls of -1 never captures;
// - register 13 (debug status) holds the die temperature + 128 in byte 2;
// - register 1's enable bits (0-1) show in bit 1 of the card's side-1
//   status (read with card command 15): the card reports the module on;
// - two Si5326 clock chips behind register 8 (the PHY clock) and register 9
//   (the output sample clock): the register number, then the value | 0x4000.
//
// Faults: no temperature (register 13 reads 0), a capture that never comes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sim/card.h"
#include "platform/sim/iom/si5326serial.h"
#include "platform/sim/net/wire.h"

namespace qor::sim {

struct TorvikModule {
  int capture_polls = 3; // reads of 0x10201 before a capture shows (-1: never)
  int die_temp = 45;     // deg C
  bool no_temperature = false;
  std::array<uint32_t, 16> captured{}; // the words a capture shows
  int igmp_sends = 0;
  int capture_reads = 0;
  std::shared_ptr<Si5326Serial> phy_clock, out_clock;
  std::shared_ptr<Wire> wire;
  // A data packet onto the wire: the header template (0x10002 on, 11 or 12
  // words as 0x10001's low byte counts its bytes) and zero payload to the
  // template's IPv4 length.
  std::function<void(uint64_t us)> send_data;
};

// Fits the model to site 1's module registers; frames go to wire (a new one
// when null). The model stays shared with the test.
std::shared_ptr<TorvikModule> fit_torvik(Card& card, std::shared_ptr<Wire> wire = nullptr);

} // namespace qor::sim
