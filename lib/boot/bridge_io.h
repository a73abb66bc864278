// Bridge access the processor-code loaders share.
#pragma once

#include <cstdint>

#include "hw/bridge.h"
#include "qub.h"

namespace qor::boot {

// Writes the card's MCSR.
inline void mcsr(QUBSTRUCT *p, uint32_t v) {
  int32_t w = int32_t(v);
  qub_write(p, hw::kRegMcsr, &w);
}

// The loaders' progress traces: verbose bit QUBV_PROGRESS.
inline bool talk(const QUBSTRUCT *p) { return (p->verbose & QUBV_PROGRESS) != 0; }

} // namespace qor::boot
