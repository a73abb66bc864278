// The engine's sequencer words: 0x08000000 | k sends block word k;
// 0x80000000 | f << 12 | n sends n payload words; nibble arithmetic groups
// start with 0x30001000 | a (0x60000000 | a: only when the last comparison
// carried), 0x02000000 / 0x06000000 | d << 8 | a add value nibble d with
// carry at the current nibble and move to nibble a, 0x04000000 | a stores the
// group's results; a group without a store is a comparison whose carry is
// kept; 0x40001000, 0x00800000 | t jumps to t unless it carried; 0x00100000
// marks a context packet due when the last group carried; 0x00400000 ends.
#include "platform/sim/net/sequencer.h"

#include <utility>

namespace qor::sim::net {

namespace {

constexpr int kBlock = 256;

} // namespace

std::vector<uint32_t> Sequencer::run(int pc, uint32_t* ramp) {
  std::vector<uint32_t> out;
  int cur = 0, carry = 0;
  bool in_group = false, stored = false, skipping = false;
  bool latch = false, last = false;
  std::vector<std::pair<int, int>> pending;
  auto finish = [&] {
    if (in_group && !skipping) {
      last = carry != 0;
      if (!stored) latch = last;
    } else if (in_group) {
      last = false;
    }
    in_group = false;
  };
  auto begin = [&](int a, bool conditional) {
    finish();
    in_group = true;
    stored = false;
    skipping = conditional && !latch;
    carry = 0;
    cur = a;
    pending.clear();
  };
  for (int steps = 0; pc >= 0 && pc < kBlock && steps < 4 * kBlock; ++steps) {
    const uint32_t word = w_[pc++];
    const uint32_t top = word >> 24;
    const int a = int(word & 0xFF);
    const int d = int(word >> 8 & 0xF);
    if ((word & 0xFFFFFF00u) == 0x30001000u) {
      begin(a, false);
    } else if ((word & 0xFFFFFF00u) == 0x60000000u) {
      begin(a, true);
    } else if (word < 0x100) {
      cur = a;
    } else if (top == 0x02 || top == 0x06) {
      const int t = nib(cur) + d + carry;
      carry = t >> 4;
      pending.emplace_back(cur, t & 0xF);
      cur = a;
    } else if (top == 0x04) {
      if (!skipping)
        for (auto [at, v] : pending) set_nib(at, v);
      pending.clear();
      stored = true;
      cur = a;
    } else if (word == 0x40001000u) {
      finish();
      const uint32_t to = pc < kBlock ? w_[pc] : 0;
      if (!latch && (to & 0xFFFFFF00u) == 0x00800000u) pc = int(to & 0xFF);
      else pc += 2;
    } else if (top == 0x08) {
      finish();
      out.push_back(w_[word & 0xFF]);
    } else if (word & 0x80000000u) {
      finish();
      const int n = int(word & 0xFFF);
      for (int i = 0; i < n; ++i) out.push_back(ramp != nullptr ? (*ramp)++ : 0);
    } else if (word == 0x00100000u) {
      finish();
      if (last) context_due = true;
    } else if (word == 0x00400000u) {
      break;
    } else {
      finish();
    }
  }
  return out;
}

std::vector<uint32_t> Sequencer::packet(uint32_t& ramp) { return run(int(w_[1] & 0xFF) + 1, &ramp); }

std::vector<uint32_t> Sequencer::context() {
  context_due = false;
  const int start = int(w_[0] >> 24);
  if (start == 0) return {};
  return run(start, nullptr);
}

} // namespace qor::sim::net
