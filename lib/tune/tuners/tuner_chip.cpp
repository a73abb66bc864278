// What the chip tuners share: oversampling and the register dump lines.
#include "tune/tuners/tuner_chip.h"

#include <cmath>
#include <cstdio>

#include "hw/tuner_hw.h"

namespace qor::tune {

// Works the effect of oversampling into a tuner call's values in place, reports an input rate the
// tuner clock cannot take, and prints registers masked to their width.
void ovsr_scale(const QUBSTRUCT* p, int o, int& rate, int& dec, int& gain, double& freq) {
  if (o < 2) return;
  if (!(p->topts & hw::kToptPovsr)) {
    dec *= o;
    freq /= o;
  } else {
    rate /= o;
  }
  // Adding 0.5 rounds to whole dB: o = 3 gives 9.51, so 10.
  gain += int(6.0 * std::log2(double(o)) + 0.5);
}

void ovsr_check(const QUBSTRUCT* p, const char* chip, int o, int rate) {
  // Widened first, as the product can overflow an int.
  if (o >= 1 && int64_t(o) * rate > p->tclk)
    std::printf("Err: %s Tuner Oversampling=%d not supported at %d Hz input rate\n", chip, o, rate);
}

void print_reg(const char* name, uint32_t v, int bytes) {
  if (bytes == 1) std::printf("%s = %02x\n", name, v & 0xFF);
  else if (bytes == 2) std::printf("%s = %04x\n", name, v & 0xFFFF);
  else std::printf("%s = %08x\n", name, v);
}

} // namespace qor::tune
