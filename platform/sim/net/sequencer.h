// The simulated network engine's sequencer: runs a stream control block's
// program once per packet (header words, payload words, nibble arithmetic on
// the header fields) and its context program on demand.
#pragma once

#include <cstdint>
#include <vector>

namespace qor::sim::net {

class Sequencer {
public:
  // block: the 256 words of one stream instance, updated in place.
  explicit Sequencer(uint32_t* block) : w_(block) {}

  // One data packet: the words sent, payload words from ramp (counting on).
  std::vector<uint32_t> packet(uint32_t& ramp);
  // One context packet (the program at the start index of control word 0);
  // empty when the block has none.
  std::vector<uint32_t> context();
  // Set when a data packet's program marked a context packet as due
  // (whole-second rollover, period elapsed); cleared by context().
  bool context_due = false;

private:
  std::vector<uint32_t> run(int pc, uint32_t* ramp);
  int nib(int a) const { return int(w_[a / 8] >> (4 * (a % 8)) & 0xF); }
  void set_nib(int a, int v) {
    uint32_t& word = w_[a / 8];
    const int sh = 4 * (a % 8);
    word = (word & ~(0xFu << sh)) | uint32_t(v & 0xF) << sh;
  }

  uint32_t* w_;
};

} // namespace qor::sim::net
