/*
 * Asks the driver for the RAM disk's address, leaving base untouched when the open fails; the C
 * entry point returns 0 for a null base.
 */
#include "card/ramdisk.h"

#include "card/scratch.h"
#include "hw/driver.h"
#include "qub.h"

namespace qor::card {

int ramdisk_base(uint64_t* base) {
  Scratch s;
  if (s.open("QORRAM", 0) < 0) return 0;
  *base = phys2long(uint32_t(io_ctl(s.get(), hw::kDrvRamdiskBase, 0, nullptr, 0)));
  return 1;
}

} // namespace qor::card

extern "C" int qub_ramdisk_base(uint64_t* base) {
  if (base == nullptr) return 0;
  return qor::card::ramdisk_base(base);
}
