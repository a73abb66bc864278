// Simulated JTAG chains: instruction and data shifts of card command 20.
#include "platform/sim/jtag/jtagsim.h"

namespace qor::sim {
namespace {

uint32_t mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

// Bits of a tail pattern: 0x80 or 0xFF80 shifted to the last lane.
int tail_bits(uint32_t pattern) {
  for (int k = 1; k <= 4; ++k) {
    if (pattern == 0x80u << (8 * (k - 1))) return 8 * k;
    if (k < 4 && pattern == 0xFF80u << (8 * (k - 1))) return 8 * k;
  }
  return 0;
}

} // namespace

JtagDevice* JtagChains::device(uint32_t chain_code) {
  auto it = devs_.find(chain_code & 0x1FFF);
  return it == devs_.end() ? nullptr : &it->second.d;
}

void JtagChains::load_ir(State& s, uint32_t ir) {
  const JtagDevice& d = s.d;
  s.ir = ir;
  s.pos = 0;
  s.dr.clear();
  if (s.d.config)
    if (auto dr = s.d.config->instruction(s.d, ir)) {
      s.dr = *dr;
      return;
    }
  const uint32_t m = mask(d.irlen);
  if (d.intel ? ir == kIntelIdcode : ir == (kIrIdcode & m)) s.dr = {d.idcode};
  else if (d.intel ? ir == kIntelUsercode : ir == (kIrUsercode & m)) s.dr = {d.usercode};
  else if (!d.intel && ir == (kIrUser1 & m)) s.dr = {d.user1};
  else if (!d.intel && ir == (kIrUser2 & m)) s.dr = {d.user2};
  else if (d.intel && ir == kIntelVdr) s.dr = {s.vsel == 0x4000 ? d.user2 : d.user1};
  else if (ir == (kIrSample & m) || (d.intel && ir == kIntelSample)) {
    if (!d.sample.empty()) {
      s.dr = d.sample;
    } else {
      s.dr.resize(128);
      for (size_t i = 0; i < s.dr.size(); ++i) s.dr[i] = d.idcode ^ uint32_t(0x9E3779B9u * i); // word 0: the IDCODE
    }
  }
  if (s.dr.empty() && d.extra) {
    if (auto v = d.extra(ir, s.last_in)) s.dr = {*v};
  }
}

uint32_t JtagChains::take(State& s, int bits, uint32_t in) {
  if (s.d.silent) return 0xFFFFFFFFu;
  uint32_t out = 0;
  for (int i = 0; i < bits; ++i, ++s.pos) {
    size_t w = s.pos / 32, b = s.pos % 32;
    uint32_t bit = w < s.dr.size() ? (s.dr[w] >> b) & 1u : 0u;
    out |= bit << i;
  }
  if (bits == 32) s.last_in = in;
  if (bits == 32 && s.d.config) s.d.config->word(s.d, s.ir, in);
  // What is shifted into a user register replaces it.
  const uint32_t m = mask(s.d.irlen);
  if (bits == 32 && s.pos == 32) {
    if (!s.d.intel && s.ir == (kIrUser1 & m)) s.d.user1 = in;
    else if (!s.d.intel && s.ir == (kIrUser2 & m)) s.d.user2 = in;
  }
  return out;
}

void JtagChains::fifo_word(uint32_t w) {
  if (fifo_left == 0) return;
  --fifo_left;
  auto it = devs_.find(fifo_chain_);
  if (it != devs_.end()) take(it->second, 32, w);
}

uint32_t JtagChains::command(uint32_t addr, uint32_t data, uint32_t len) {
  ++commands;
  if (addr == 0xFFFFFFF6u) { // -10: the next data words come through the FIFO
    fifo_chain_ = (len >> 16) & 0x1FFF;
    fifo_left = data;
    ++fifo_blocks;
    return 0;
  }
  auto it = devs_.find((len >> 16) & 0x1FFF);
  if (it == devs_.end()) return 0xFFFFFFFFu; // nothing on this chain: TDO floats high
  State& s = it->second;
  if (s.d.config && !s.d.silent)
    if (auto r = s.d.config->command(s.d, addr, data, len)) return *r;
  const int hi = int(addr >> 24);
  if ((addr & 0x00FFFF00u) == 0 && (hi == 0x38 || hi == 0x18) && addr != 0) {
    // Instruction shift. The module chain reads the captured instruction
    // back (read lanes set) and carries the instruction in bits 12 and up;
    // the other chains at 28 minus the instruction length.
    const bool module = (len & 0xF00) != 0;
    uint32_t ir;
    if (module) {
      ir = (data >> 12) & 0xFF;
      if (ir == 0) ir = (data >> 20) & 0xFF;
      if (ir == 254) ir = kIrIdcode & mask(s.d.irlen);
      else if (ir == 253) ir = kIrUsercode & mask(s.d.irlen);
    } else {
      ir = (data >> (28 - s.d.irlen)) & mask(s.d.irlen);
    }
    load_ir(s, ir);
    return s.d.silent ? 0xFFFFFFFFu : 0x51u; // captured instruction register: ...0001
  }
  if (addr == kOpStatus) return s.d.silent ? 0xFFFFFFFFu : s.d.status;
  if (addr == 127) return s.d.silent ? 0xFFFFFFFFu : 0x51u;
  if (addr == 255 || addr == 1 || addr == 32) { // back to idle
    s.pos = 0;
    return 0;
  }
  if (addr == 0) {
    if (s.d.shift32 && !s.d.silent)
      if (std::optional<uint32_t> v = s.d.shift32(s.ir, data, len)) return *v;
    return take(s, 32, data);
  }
  if (addr == 0xFFFFFFF5u || addr == 0xFFFFFFF4u) { // staged: -11 write, -12 read
    const uint32_t words = len & 0xFFFF;
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t in = mem_read ? mem_read(data + i) : 0;
      uint32_t out = take(s, 32, in);
      if (addr == 0xFFFFFFF4u && mem_write) mem_write(data + i, out);
    }
    return 0;
  }
  if (int n = tail_bits(addr)) {
    if (s.d.intel && s.ir == kIntelVir && n == 16) s.vsel = data;
    return take(s, n, data);
  }
  return 0;
}

} // namespace qor::sim
