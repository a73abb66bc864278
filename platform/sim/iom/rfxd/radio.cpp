/*
 * Recovers the words a radio chip latched by replaying the write log, and models a DAC that steers
 * the min/max tracker. The DAC works in two stages: one strobe stores a channel's code, and a
 * later load pulse turns the stored codes into volts. Reads of the min/max registers then compute
 * their values from those volts and the gain word.
 */
#include "platform/sim/iom/rfxd/radio.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qor::sim {

std::vector<RficLoad> rfic_loads(const Rfxd& m) {
  std::vector<RficLoad> out;
  uint8_t shadow[256] = {};
  for (const Rfxd::Write& w : m.writes) {
    const uint8_t before = shadow[w.reg];
    shadow[w.reg] = w.value;
    // Only a change from 0 to 1 latches; the replay starts from zeroed registers and sees logged
    // writes alone.
    if (w.reg != 7 || !(w.value & 1) || (before & 1)) continue;
    uint32_t a = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
      a = a << 8 | shadow[8 + i];
      b = b << 8 | shadow[12 + i];
    }
    out.push_back({a, b});
  }
  return out;
}

void set_detector(Rfxd& m, uint16_t code) {
  m.regs[20] = uint8_t(code >> 8);
  m.regs[21] = uint8_t(code & 0xFF);
}

namespace {

int16_t counts(double v) { return int16_t(std::clamp(std::lround(v), -32768L, 32767L)); }

} // namespace

std::shared_ptr<DacOutputs> fit_tracker(Rfxd& m, TrackerModel t) {
  auto out = std::make_shared<DacOutputs>();
  auto inputs = std::make_shared<std::array<int, 8>>();
  // The callback runs after the register has changed, so rises are found against this copy;
  // starting from the current registers keeps a bit that is already high from counting as one.
  auto last = std::make_shared<std::array<uint8_t, 256>>(m.regs);
  Rfxd* mod = &m;
  m.model = [mod, t, out, inputs, last, before = std::move(m.model)](int fn, int reg) {
    if (before) before(fn, reg);
    std::array<uint8_t, 256>& r = mod->regs;
    if (fn == 16) {
      const uint8_t was = (*last)[size_t(reg)], now = r[size_t(reg)];
      (*last)[size_t(reg)] = now;
      if (reg == 7 && (now & 4) && !(was & 4)) {
        const uint32_t w = uint32_t(r[12]) << 24 | uint32_t(r[13]) << 16 | uint32_t(r[14]) << 8 | r[15];
        const uint32_t chan = w >> 20;
        if (chan < 8) (*inputs)[chan] = int((w >> 4) & 0xFFFF);
      }
      if (reg == 2 && !(was & 2) && (now & 2)) {
        const double full = r[4] >= 4 && r[4] <= 7 ? 5.0 : 3.3;
        for (int c = 0; c < 8; ++c) out->volts[c] = (*inputs)[size_t(c)] * full / 65535;
        ++out->loads;
      }
      return;
    }
    if (reg < 32 || reg > 39) return;
    const double gain = int16_t(uint16_t(r[Rfxd::kRamBase + 80] << 8 | r[Rfxd::kRamBase + 81]));
    const double slope = t.counts_per_volt * std::pow(2.0, (gain - 36) / 6);
    const double i = slope * (out->volts[5] - t.zero_i), q = -slope * (out->volts[4] - t.zero_q);
    mod->set_minmax(counts(i + t.amplitude), counts(i - t.amplitude), counts(q + t.amplitude), counts(q - t.amplitude));
  };
  return out;
}

} // namespace qor::sim
