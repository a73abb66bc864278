// The gen3 link of a simulated card: the window at bus address 0x200000 of
// the main FPGA's node and of each PM node. Each end trains on its own: the
// control values 0x60, 0x20, 0x00, 0x08 in turn make one training attempt,
// after which the lane's status reads 0xFC in bits 24-31 and its four
// training words carry the end's pattern (or, when the attempt fails, 0 and
// 0); 0x80 switches scrambling on, after which the status reads 0xFF000000.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

// One end of the link and its faults.
struct Rio3End {
  uint32_t pattern = 0x22DD33CC; // training word sent to this end
  bool dead = false;             // never trains
  int fail_first = 0;            // the first n attempts fail
  bool scramble_fails = false;   // the status after scrambling is not 0xFF000000
};

class Rio3Link {
public:
  // A write to the window of a node: the node's chain code, the register
  // (byte offset in the window) and the value.
  struct Write {
    uint32_t chain, reg, value;
    bool operator==(const Write&) const = default;
  };
  // Ends by chain code of their node; an end not listed is a sound one.
  std::map<uint32_t, Rio3End> ends;
  std::vector<Write> writes;        // every write to a window, oldest first
  std::map<uint32_t, int> attempts; // training attempts by chain code

  // The writes to register reg of a node.
  std::vector<uint32_t> written(uint32_t chain, uint32_t reg) const;
  void on_write(uint32_t chain, std::map<uint32_t, uint32_t>& space, uint32_t reg, uint32_t value);

private:
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> recent_; // control values by (chain, lane)
};

// Opens the window on every bus node of the PMs fitted by fit_pms.
std::shared_ptr<Rio3Link> fit_rio3(PmBus& bus);

} // namespace qor::sim
