// Memories and links of simulated bus nodes (the main FPGA's and the PMs'),
// as their calibration sees them:
// - the clock-adjust register (0x1004000) and memory configuration
//   (0x1002000) keep what is written; the reset pulse 0x10 sets bit 24 of
//   the memory status (0x100000) unless calibration never finishes;
// - type-14 pairs at address 0 adjust the memory clock tap (4 resets it,
//   0x108 advances it, 8 is kept in the log); the 64-byte test window at
//   0x100040 reads back corrupted while the tap is outside the node's clean
//   window (one word next to it, every word further out);
// - type-14 pairs at another address drive a link: its pre command resets
//   the link tap, back moves it down, step answers by the link's clean
//   window (0 inside, 1 next to it, 5 further out) and moves it up;
// - initialisation tables (type 15) and restarts (type 6) are kept; the
//   node's own sweep (type 11), the series-4 sweep (type 12) and the memory
//   test (type 5) answer from the window and the test words.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

// A link answering type-14 pairs at an address whose first word is reg.
struct MemLinkDesc {
  uint32_t address = 0, reg = 0;
  uint32_t pre = 1, back = 2, step = 6; // command values
  int lo = 0, hi = -1;                  // clean taps, inclusive (none when hi < lo)
};

struct MemNodeDesc {
  int lo = 0, hi = -1;               // clean memory clock taps, inclusive
  bool never_done = false;           // the controller never reports calibration done
  std::array<uint32_t, 5> memtest{}; // memory test answer: errors, bytes, index, k1, k2
  std::vector<MemLinkDesc> links;
};

class MemSim {
public:
  struct Link {
    MemLinkDesc d;
    int tap = 0;
    std::vector<uint32_t> commands; // every command applied, oldest first
  };
  struct Node {
    MemNodeDesc d;
    int tap = 0;                               // memory clock tap
    std::vector<uint32_t> clkadj;              // type-14 values applied at address 0
    std::vector<uint32_t> adj_writes;          // words written to the clock-adjust register
    std::vector<std::vector<uint32_t>> tables; // initialisation tables
    int restarts = 0;
    int status_reads = 0;
    std::vector<Link> links;
  };
  std::map<uint32_t, Node> nodes; // by chain code

  // Clean-window answer of a tap: 0 inside, 1 next to it, `far` further out.
  static uint32_t errors(int tap, int lo, int hi, uint32_t far);
};

// Gives the described nodes (by chain code; each must be a bus node of
// the PMs fitted by fit_pms) their memory and links.
std::shared_ptr<MemSim> fit_memory(PmBus& bus, const std::map<uint32_t, MemNodeDesc>& nodes);

} // namespace qor::sim
