// What the data path needs of higher layers: interfaces named for the need,
// registered once at start-up (device/hooks.h). The channel set-up and the
// start/stop sequence that drive the processor-module, module, network,
// tuner and core layers sit above them (lib/chan) and call them directly.
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::dma::up {

// Set-up of a kind of port owned by a layer above the channel layer.
struct PortKinds {
  // The acquisition/playback test ramp (self-test 3).
  Hook<int(QUBSTRUCT* p)> test_ramp{"test ramp set-up"};
};
inline PortKinds port_kinds;

} // namespace qor::dma::up
