#include "boot/layer.h"

#include "boot/boot.h"
#include "iom/upcalls.h"

namespace qor::boot {

void register_layer() {
  // Module firmware and code files reach modules through the loaders.
  qor::iom::up::files.load.set(&::qub_loadfile);
}

} // namespace qor::boot
