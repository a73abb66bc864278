#include "platform/sim/iom/rfxd/radio.h"

namespace qor::sim {

std::vector<RficLoad> rfic_loads(const Rfxd& m) {
  std::vector<RficLoad> out;
  uint8_t shadow[256] = {};
  for (const Rfxd::Write& w : m.writes) {
    const uint8_t before = shadow[w.reg];
    shadow[w.reg] = w.value;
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

} // namespace qor::sim
