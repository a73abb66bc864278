// The RAM disk of the driver, as the card layer finds it.
#pragma once

#include <cstdint>

namespace qor::card {

// The RAM disk's bus address, read through a scratch RAM-disk handle:
// 1 and the address in base, or 0 when no RAM-disk handle opens.
int ramdisk_base(uint64_t* base);

} // namespace qor::card
