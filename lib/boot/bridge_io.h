// Bridge register access the loaders, the bus test and the card boot share.
#pragma once

#include <cstdint>

#include "hw/bridge.h"
#include "qub.h"

namespace qor::boot {

// One bridge register (driver functions 1 and 2).
inline void wreg(QUBSTRUCT* p, int off, uint32_t v) {
  int32_t w = int32_t(v);
  qub_write(p, off, &w);
}
inline uint32_t rreg(QUBSTRUCT* p, int off) {
  int32_t w = 0;
  qub_read(p, off, &w);
  return uint32_t(w);
}

// Writes the card's MCSR.
inline void mcsr(QUBSTRUCT* p, uint32_t v) {
  int32_t w = int32_t(v);
  qub_write(p, hw::kRegMcsr, &w);
}

// The loaders' progress traces: verbose bit QUBV_PROGRESS.
inline bool talk(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }

} // namespace qor::boot
