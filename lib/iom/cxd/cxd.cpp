// The CXD telecom-line input module: its set-up through module register 0.
#include "qub.h"

#include <cstdio>

#include "bus/modreg.h"
#include "pm/pm.h"

namespace {

// Builds one control word from the synthesizer bits for the line rate, a line code and a level
// code, and writes it to module register 0; an unsupported rate returns before the write.
constexpr float kSynthRefHz = 17184000.0f;

} // namespace

extern "C" {

int qub_setup_cxd(QUBSTRUCT* p, int side, int, int rate, int level) {
  int32_t actual = 0;
  const uint32_t b = uint32_t(calc_synthetic_clkbits(kSynthRefHz, rate, &actual));
  uint32_t v = 0;
  switch (rate) {
  case 1544000: v = b | 5; break; // T1
  case 2048000: v = b | 1; break; // E1
  case 8448000: v = b | 2; break; // E2
  case 32768000:                  // E3
  case 34368000: v = b | 3; break;
  default: std::printf("CXD input rate %d not supported\n", rate); return -1;
  }
  // Levels -8 to -6 add no bits. For example, 2048000 at level 0 gives b | 0x31.
  if (level < -8) v |= 0x10;
  else if (level >= -5 && level <= -3) v |= 0x20;
  else if (level >= -2) v |= 0x30;
  if (p->verbose & 1) std::fprintf(stderr, "Setup CXD port=%d reg=%x rate=%d\n", side, v, actual);
  qub_wmodreg(p, side, 0, int32_t(v), 32);
  return 0;
}

} // extern "C"
