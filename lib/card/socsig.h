// The series-5 card's SoC load signature: four characters, the first in the
// low byte of its word. The handle keeps the word as its design signature
// and one load letter per module site, site 1 the first character.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::card {

inline void set_soc_signature(QUBSTRUCT* p, int32_t sig) {
  p->dsig = sig;
  p->socletter[0] = char(uint32_t(sig) & 0xFF);
  p->socletter[1] = char((uint32_t(sig) >> 8) & 0xFF);
}

} // namespace qor::card
