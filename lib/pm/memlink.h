// The module command block of a module side (bus/iomblock.h) as the optical
// module link's auto-track drives it. Tests put a module whose link register
// answers by step in its place.
#pragma once

#include <cstdint>

#include "qub.h"

namespace qor::pm {

struct LinkModuleBlock {
  int (*write)(QUBSTRUCT* p, int side, uint32_t reg, int32_t value, int bytes);
  int32_t (*read)(QUBSTRUCT* p, int side, uint32_t reg, int bytes);
  int (*delay)(QUBSTRUCT* p, int side, int us);
  int (*exec)(QUBSTRUCT* p, int side);
};

// The block access the auto-track uses (the bus's, unless replaced).
LinkModuleBlock& link_module_block();

} // namespace qor::pm
