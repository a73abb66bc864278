// The bus master of a simulated card's bridge: MDAR and AMDAU give the host
// address, MDTC the byte count, and an MCSR write with bit 4 starts one
// transfer (bit 5: card to host), which runs in card time at a set pace and
// clears bit 4 when it ends; an MCSR write without bit 4 stops it. An input
// transfer leaves a down-counting bus-cycle counter in the host buffer, one
// word every 128 words on card types 6-9 and every 2 words on the others;
// an output transfer leaves its cycle count on the I/O controller's byte
// port (types 6-9) or moves MDAR on by the bytes sent (older cards).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "os/clock.h"
#include "platform/sim/card.h"
#include "platform/sim/pm/iocport.h"

namespace qor::sim {

struct BusMaster {
  // Pace: bus cycles per word moved, extra cycles spent just before given
  // word indices, and bus cycles per microsecond of card time.
  uint32_t cycles_per_word = 1;
  std::map<uint32_t, uint32_t> pause;
  double cycles_per_us = 250;
  uint32_t first_stamp = 0x40000000u; // the counter at word 0
  bool endless = false;               // fault: bit 4 never clears

  // What the host started.
  int started = 0, finished = 0, stopped = 0;
  uint32_t command = 0; // MCSR value of the last start
  uint64_t address = 0; // MDAR | AMDAU << 32 at that start
  uint32_t bytes = 0;   // bytes it moves
  uint32_t cycles = 0;  // bus cycles of the last finished transfer

  // The cycles from the start up to word k (its pauses included).
  uint32_t cycles_before(uint32_t k) const;

  // Card side (under the card's lock).
  void mcsr_written(Card& card, uint32_t value);
  void finish(Card& card);
  bool running = false;
  std::unique_ptr<os::VirtualClock::Timer> timer;
};

// Fits the bus master to the card, its cycle counter to port (a byte port
// of the card's own when none is given).
std::shared_ptr<BusMaster> fit_bus_master(Card& card, std::shared_ptr<IocPort> port = nullptr);

} // namespace qor::sim
