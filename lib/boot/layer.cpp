#include "boot/layer.h"

#include "boot/boot.h"
#include "datapath/upcalls.h"
#include "iom/upcalls.h"

namespace qor::boot {

void register_layer() {
  // Module firmware and code files reach modules through the loaders.
  qor::iom::up::files.load.set(&::qub_loadfile);
  // The test ramp for acquisition and playback is self-test 3's.
  qor::dma::up::port_kinds.test_ramp.set([](QUBSTRUCT* p) { return ::qub_test(p, 3, 0); });
}

} // namespace qor::boot
