// Correction of raw values of the card's clock counters (capture counters of
// the time code, rate meters).
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::device {

uint32_t fixcounto(uint32_t v);
uint32_t fixcount1(uint32_t v);
uint32_t fixcount2(uint32_t v);
uint32_t gencount1(uint32_t n);
uint32_t gencount2(uint32_t n);
// kind: counter kind (negative, 0, 1 or 2; the time code passes the side).
uint32_t fixcount(const QUBSTRUCT* p, int unused, uint32_t v, int kind);

} // namespace qor::device
