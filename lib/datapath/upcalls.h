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

// What the channel plan needs of the tuner layer: an entry of a handle's
// tuner table (0 channel, 1 chip, 2 link, 3 address): 1 and the value, -1
// past the table's end.
struct ProcessorModules {
  Hook<int(const QUBSTRUCT* p, int which, int index, int32_t* value)> tuner_entry{"a tuner table entry"};
};
inline ProcessorModules processor_modules;

} // namespace qor::dma::up
