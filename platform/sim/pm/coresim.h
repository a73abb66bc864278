// FPGA cores in the core windows of a simulated processor module: system
// registers (control, sub-core id, table size, enable byte, signature and
// parameters, debug), the parameter table a queue push loads (kept as a
// tree of levels with their data words and blocks), and a log of writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sim/pm/pmsim.h"

namespace qor::sim {

struct CoreSimDesc {
  uint32_t sig = 0;          // signature at 0x7E0, first character in the low byte
  uint32_t params[7] = {};   // parameters at 0x7E4-0x7FC
  bool bad_readback = false; // fault: reads of top-level table words answer a changed word
  bool empty = false;        // fault: an empty window (reads 0, writes lost)
};

// One level of the loaded table: data words, sub-levels and blocks by
// position.
struct CoreTable {
  std::map<int, uint32_t> data;
  std::map<int, std::shared_ptr<CoreTable>> levels;
  std::map<int, std::vector<uint32_t>> blocks;
  std::map<int, uint32_t> kinds; // block kind given by the block's pointer write
};

class SimCore {
public:
  explicit SimCore(const CoreSimDesc& d);
  std::map<uint32_t, uint32_t> regs;                 // register offset -> value
  std::vector<std::pair<uint32_t, uint32_t>> writes; // every word written: offset, value
  std::vector<int> block_messages;                   // words of each message to a block address
  CoreTable table;
  int level() const { return int(path_.size()); }
  // The run bit of the control word is set.
  bool running();
  // Serves a node message within the window (offset = address within it).
  NodeReply serve(const NodeRequest& r, uint32_t offset);
  // One word written or read at an offset within the window (the main
  // FPGA's word access).
  void write_word(uint32_t offset, uint32_t value) { write(offset, &value, 1); }
  uint32_t read_word(uint32_t offset) { return read(offset); }

private:
  CoreTable& current();
  int position(uint32_t offset) const;
  void write(uint32_t offset, const uint32_t* words, size_t n);
  uint32_t read(uint32_t offset);
  CoreSimDesc desc_;
  std::vector<int> path_; // parent positions of the current level
};

// Fits a core to window `slot` (1-5, the core window of core_addr) of the
// bus node on chain code `chain` of bus; messages outside fitted windows
// keep reaching the node's plain bus space. A core tells the card's DMA
// engine whether it runs (the card's core feeds, dmaengine.h).
std::shared_ptr<SimCore> fit_core(PmBus& bus, uint32_t chain, int slot, const CoreSimDesc& d);

// Fits a core to bank `bank` (0-15) of the multi-core window `slot` (3 for
// the odd multi-core ports, 4 for the even ones) of the bus node on chain
// code `chain`: the 64 KB at window base + bank x 0x10000, a core of its own
// with its own registers and table. Fit banks after the window's core (the
// last fitted answers first); the window keeps the rest of its space (the
// stream registers). Null for a bank outside 0-15.
std::shared_ptr<SimCore> fit_bank(PmBus& bus, uint32_t chain, int slot, int bank, const CoreSimDesc& d);

// Fits a core to window `slot` (1-5) of the card's main FPGA, which the
// library reaches through the card's word write and read commands (the
// word address is the byte address / 4) and, when bus holds the main
// FPGA's node, through its node messages.
std::shared_ptr<SimCore> fit_main_core(Card& card, PmBus* bus, int slot, const CoreSimDesc& d);

} // namespace qor::sim
