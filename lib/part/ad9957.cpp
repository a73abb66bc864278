// The AD9957's register widths and tuning word.
#include "part/ad9957.h"

#include <array>
#include <cmath>

namespace qor::part {

namespace {
// Serial-port widths by index; 0 marks a reserved register.
constexpr std::array<int, kAd9957Regs> kWidth = {32, 32, 32, 32, 32, 48, 48, 0,  0,  32, 32, 0,  0,
                                                 0,  64, 64, 64, 64, 64, 64, 64, 64, 32, 0,  16, 16};
} // namespace

int ad9957_width(int r) { return r < 0 || r >= kAd9957Regs ? 0 : kWidth[size_t(r)]; }

bool ad9957_ftw(double f, double g, uint32_t& ftw) {
  if (!std::isfinite(f) || !std::isfinite(g) || g <= 0.0 || f < 0.0) return false;
  const double w = std::round(f / g * 4294967296.0);
  if (!(w <= 4294967295.0)) return false;
  ftw = uint32_t(w);
  return true;
}

double ad9957_freq(uint32_t ftw, double g) { return double(ftw) * (1.0 / 4294967296.0) * g; }

} // namespace qor::part
