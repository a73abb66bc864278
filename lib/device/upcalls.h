// What the device layer (and the layers just above it) needs of higher
// layers: interfaces named for the need, registered once at start-up by the
// layer that serves them (device/hooks.h).
#pragma once

#include <cstdint>

#include "device/hooks.h"
#include "qub.h"

namespace qor::device::up {

// What the card layer does for the layers below it.
struct CardServices {
  // The key dispatch, which the typed key accessors call.
  Hook<int(QUBSTRUCT* p, int dmac, int key, void* value, int bytes)> set_key{"key dispatch (set)"};
  Hook<int(QUBSTRUCT* p, int dmac, int key, void* value, int bytes)> get_key{"key dispatch (get)"};
  // The bridge dump of a card that does not answer, and the card boot that
  // a mailbox fix-up runs.
  Hook<int(QUBSTRUCT* p, int port)> bridge_dump{"bridge dump of a silent card"};
  Hook<int(QUBSTRUCT* p, int flags)> boot_card{"card boot"};
};
inline CardServices card;

// The answers to node messages: 5 and 11 to a processor module's or the
// card's memory (processor-module memory calibration: the error counts, the
// steps before the sweep and the tap count, negative for one quick test),
// and 14, which runs the module command block of a module side (bus).
struct NodeMessages {
  Hook<int(QUBSTRUCT* p, int node, int32_t* e, int steps, int n)> calibrate_memory{"memory calibration"};
  Hook<int(QUBSTRUCT* p, int side)> run_module_command{"module command block"};
};
inline NodeMessages node_messages;

} // namespace qor::device::up
