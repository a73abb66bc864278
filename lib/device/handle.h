// Process-wide state of the handle layer.
#pragma once

#include <atomic>

#include "qub.h"

extern "C" {
// The last handle opened; qub_cleanup closes it on exit paths. Handles are
// opened and closed on several threads (two primitives of one runner).
extern std::atomic<QUBSTRUCT*> psave;
// Counter shared by the rate-limited warnings (bad magic, node 0 messages).
extern int depcnt;
}

namespace qor::device {

// Increments depcnt atomically and returns the new count.
int bump_depcnt();

// True when the handle is usable by a public entry point.
inline bool good_magic(const QUBSTRUCT* p) { return p != nullptr && p->magic == QUB_MAGIC; }

} // namespace qor::device
