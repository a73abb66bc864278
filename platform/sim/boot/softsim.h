// Simulated soft processors: the memory behind a select word (card commands
// 32 and 33 on newer cards; on cards without a main-FPGA generation card
// commands 16 and 17: | 4 with length 2 points the memory address, the
// plain select writes or reads 1-4 bytes there and the address moves on),
// the code port of card commands 16 and 17 (control, address, code bytes,
// capacity word), a heartbeat, and the NVMe controller that the "qornvme"
// code runs. The node's message buffer shares the select: a pointer of 0
// addresses the message buffer, so message traffic passes to the node.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sim/card.h"

namespace qor::sim {

class SoftProc {
public:
  uint32_t capacity_word = 0x00040004; // 4 K code words
  // Faults.
  bool bad_readback = false;   // the probe words read back wrong
  bool dead_heartbeat = false; // the heartbeat does not move
  bool nvme_busy = false;      // the controller never goes idle
  bool nvme_no_link = false;   // the PCIe link never comes up
  // What arrived.
  std::vector<uint16_t> code;
  int runs = 0;                // control word 1 after a load
  std::vector<uint32_t> holds; // the hold words read (card command 17 at 0xF40, 0xF84), in order
  std::vector<uint8_t> nvme_commands;
  int nvme_state = 0; // 1 enabled
  // A memory window of another part (the network engine's): card commands
  // 33 and 32 whose select carries `window` read and write there.
  uint32_t window = 0;
  std::function<uint32_t(uint32_t addr, int n)> window_read;
  std::function<void(uint32_t addr, uint32_t value, int n)> window_write;
  bool in_window(uint32_t select) const { return window != 0 && window_read && (select & 0xFC0) == window; }

  uint32_t read(uint32_t addr, int n);
  void write(uint32_t addr, uint32_t value, int n);
  // Card command 16 or 17 at this processor's select: the answer, or nothing.
  std::optional<uint32_t> port(int fn, uint32_t low, uint32_t data, uint32_t len);

private:
  std::map<uint32_t, uint8_t> mem_;
  uint32_t heartbeat_ = 1;
  bool loading_ = false;
  bool pointed_ = false; // the last pointer write addressed memory (not the message buffer)
  uint32_t at_ = 0;      // the memory address of the next access through the select
};

// The soft processors of a card by chain code (select bits 16-28): commands
// 32 and 33 and the soft hook of commands 16 and 17.
class SoftProcs {
public:
  std::map<uint32_t, SoftProc> procs;
  SoftProc& at(uint32_t chain) { return procs[chain & 0x1FFF]; }
};
std::shared_ptr<SoftProcs> install_softprocs(Card& card);

} // namespace qor::sim
