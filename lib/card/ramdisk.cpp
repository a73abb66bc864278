#include "card/ramdisk.h"

#include <memory>

#include "card/scratch.h"
#include "hw/driver.h"
#include "qub.h"

namespace qor::card {

int ramdisk_base(uint64_t* base) {
  KeepOpenState keep;
  auto h = std::make_unique<QUBSTRUCT>();
  const bool ok = qub_open(h.get(), "QORRAM", nullptr, 0) >= 0;
  if (ok) *base = phys2long(uint32_t(io_ctl(h.get(), hw::kDrvRamdiskBase, 0, nullptr, 0)));
  qub_close(h.get());
  return ok ? 1 : 0;
}

} // namespace qor::card
