// The simulated AD9361's calibrations.
#include "platform/sim/iom/d2rf/ad9361_cal.h"

#include "platform/sim/iom/d2rf/d2rf.h"

namespace qor::sim {

// Hooks the calibration model onto the chip's registers: written() starts calibrations and settles
// the quadrature status at once, while read() counts them down, so time passes only by polling.
// The hooks keep a plain pointer to this object, which must stay in place as long as the chip can
// call them.
void Ad9361Cal::fit(Ad9361& chip) {
  for (uint32_t r : {kCalReg, kQuadOffset})
    chip.on_write(r, [this](Ad9361&, uint32_t reg, uint8_t v) { written(reg, v); });
  for (uint32_t r : {kCalReg, kQuadStatus}) chip.on_read(r, [this](Ad9361& c, uint32_t reg) { return read(c, reg); });
}

void Ad9361Cal::written(uint32_t reg, uint8_t v) {
  if (reg == kQuadOffset) offset_ = v & 0x1Fu;
  if (reg != kCalReg) return;
  for (size_t b = 0; b < left_.size(); ++b) {
    const uint32_t bit = 1u << b;
    if (!(v & bit)) continue;
    started.push_back(bit);
    busy_ |= bit;
    left_[b] = polls;
    if (bit == kQuadBit) {
      quad_offsets.push_back(int(offset_));
      // Counted after the push, so the first attempt is number 1.
      const int attempt = int(quad_offsets.size());
      if (quad_status) status_ = quad_status(attempt, int(offset_));
      else status_ = (!good_offset || *good_offset == int(offset_)) ? 0x03 : 0x00;
    }
  }
}

std::optional<uint8_t> Ad9361Cal::read(Ad9361& chip, uint32_t reg) {
  if (reg == kQuadStatus) return uint8_t(status_);
  // Taken before the countdown: with polls = 3 the third read still returns the bit set while
  // clearing it, and the fourth reads it clear.
  const uint32_t now = busy_;
  for (size_t b = 0; b < left_.size(); ++b) {
    const uint32_t bit = 1u << b;
    if (!(busy_ & bit) || (endless & bit)) continue;
    if (--left_[b] <= 0) busy_ &= ~bit;
  }
  chip.set_reg(kCalReg, uint8_t(busy_));
  return uint8_t(now);
}

int Ad9361Cal::started_count(uint32_t bit) const {
  int n = 0;
  for (uint32_t b : started) n += b == bit;
  return n;
}

} // namespace qor::sim
