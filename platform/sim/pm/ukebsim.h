// The UKEB capture front end of a simulated card's main FPGA, on bus node 0:
//
// - It takes its set-up words as messages of type 2 at 0x200000 (mode
//   sequences and the flag word); until it has one it records nothing.
// - Card command 7 for module site 1 (side code 1 or 3) with a non-zero word
//   starts a capture, with 0 stops it. A capture clears the trace memory and
//   records the traffic it is given, one word every `period_us` of card time
//   from its start, until it stops, the traffic ends or the memory is full.
// - The trace memory: 1024 words at node-0 addresses 0x201000 up to
//   0x202000, read by typed messages like the rest of the node's space. What
//   a capture recorded is there as soon as a read asks (during a capture as
//   well as after it).
//
// The traffic is the trace words as the front end writes them: a negative
// word is an entry, any other word a repeat count of the entry before it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

struct UkebSim {
  static constexpr uint32_t kSetupWord = 0x200000;
  static constexpr uint32_t kTraceFirst = 0x201000;
  static constexpr size_t kTraceWords = 1024;

  std::vector<uint32_t> traffic; // what a capture records, in order
  uint64_t period_us = 1000;     // card time per recorded word

  // What the host did.
  std::vector<uint32_t> setup; // set-up words taken
  int captures = 0;            // captures started
  bool capturing = false;
  uint64_t started_us = 0;  // card time of the last start
  uint64_t captured_us = 0; // length of the last finished capture
  size_t recorded = 0;      // words recorded by the last capture

  // Records the traffic due by card time now (under the card's lock).
  void record(uint64_t now);
  std::shared_ptr<std::map<uint32_t, uint32_t>> space; // node 0's bus space
};

// Fits the front end to the card's node 0 (which bus must serve: fit_pms
// with node0 set).
std::shared_ptr<UkebSim> fit_ukeb(Card& card, PmBus& bus);

} // namespace qor::sim
