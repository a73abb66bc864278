/*
 * Carries out one transfer with the synthesizer chip for each rise of register 7 bit 1. Every word
 * is kept; register 14 then gives direction and address. The counter result is computed as soon as
 * it is started, while the lock is judged by time when it is read.
 */
#include "platform/sim/iom/rfxd/synth.h"

#include <cmath>

namespace qor::sim {

double RfxdSynth::vco_mhz(int k, int cap, int dac) const {
  if (k < 0 || k > 3) return 0;
  // Code 0x2B splits into 3, 1 and 1, giving 36 + 4 + 1 = 41 units.
  const int c = (cap & 7) * 12 + ((cap >> 3) & 3) * 4 + ((cap >> 5) & 3);
  return top[size_t(k)] - step * c + (dac - 16) * 0.5;
}

void RfxdSynth::strobe(Rfxd& m) {
  words.push_back(uint32_t(m.regs[12]) << 24 | uint32_t(m.regs[13]) << 16 | uint32_t(m.regs[14]) << 8 | m.regs[15]);
  const int a = m.regs[14] & 0x7F;
  const uint64_t now = m.writes.empty() ? 0 : m.writes.back().us;
  if (!(m.regs[14] & 0x80)) {
    if (a == 5) {
      const bool locked = !never_locks && now >= tuned_at_ + lock_us;
      m.regs[30] = locked ? uint8_t(chip[5] | 8) : uint8_t(chip[5] & ~8);
      return;
    }
    m.regs[30] = a == 46 ? chip[7] : chip[size_t(a)];
    return;
  }
  const uint8_t v = m.regs[15];
  chip[size_t(a)] = v;
  chip_writes.emplace_back(a, v);
  if (a == 1 || (a >= 3 && a <= 6)) tuned_at_ = now;
  if (a != 22 || v != 0xC0) return;
  // The lowest selected VCO wins; with none, k stays -1 and the count is 0.
  int k = -1;
  for (int b = 0; b < 4; ++b)
    if (chip[1] & (8 << b)) {
      k = b;
      break;
    }
  // With register 17 at 0 the gate is 409.6 us, so 5000 MHz counts 16000.
  const double gate = (int8_t(chip[17]) + 1) * 4096 / 1e7;
  const double count = vco_mhz(k, chip[7] & 0x7F, chip[8]) * 1e6 * gate / 128;
  const auto n = uint32_t(count > 0 ? std::floor(count) : 0);
  chip[33] = uint8_t(n), chip[34] = uint8_t(n >> 8), chip[35] = uint8_t(n >> 16);
}

std::shared_ptr<RfxdSynth> fit_rfxd_synth(Rfxd& m) {
  auto s = std::make_shared<RfxdSynth>();
  s->chip[127] = 19;
  m.strobe_hooks.push_back([s](Rfxd& r, uint8_t rise) {
    if (rise & 2) s->strobe(r);
  });
  return s;
}

} // namespace qor::sim
