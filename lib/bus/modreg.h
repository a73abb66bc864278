// Module registers (qub_wmodreg and qub_rmodreg, declared in qub.h): the
// card commands of series-5 cards and the I/O controller bit stream of older
// cards.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::bus {
// A module register's value (0 where the card cannot read it back).
inline int32_t rmodreg_value(QUBSTRUCT* p, int side, int32_t reg, int bits) {
  int32_t v = 0;
  qub_rmodreg(p, side, reg, &v, bits);
  return v;
}
} // namespace qor::bus
