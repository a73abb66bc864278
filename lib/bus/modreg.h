// Module registers: the card commands of series-5 cards and the I/O
// controller bit stream of older cards.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int32_t qub_wmodreg(QUBSTRUCT* p, int side, int32_t reg, int32_t value, int width);
int32_t qub_rmodreg(QUBSTRUCT* p, int side, int32_t reg, int32_t* out, int width);
}

namespace qor::bus {
// A module register's value (0 where the card cannot read it back).
inline int32_t rmodreg_value(QUBSTRUCT* p, int side, int32_t reg, int bits) {
  int32_t v = 0;
  qub_rmodreg(p, side, reg, &v, bits);
  return v;
}
} // namespace qor::bus
